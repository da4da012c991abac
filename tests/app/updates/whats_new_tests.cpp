/*
 * These tests check how load_updates decides the What's new record from three files in the home
 * folder: "app-version", the "app-started" marker and "app-update.json". They also check what it
 * leaves on disk afterwards. Each parameterised case writes those files into a TempHome, loads
 * with the installed version, and checks the status returned by read_update_status against the
 * files rewritten. Separate tests cover a missing home folder, a record that survives a second
 * start of the same version, and which logs fill_record_changelog replaces.
 */
#include "updates/whats_new.hpp"

#include "updates_fixture.hpp"

namespace velun::testing {
namespace {

// Parsed afresh on each call. It is the log expected whenever a stored record does not bring a
// non-empty array of its own.
fw::Json carried_log() { return fw::Json::parse(embedded_changelog()); }

// One start: the files found in the home folder, the running version, and what must be true
// afterwards. An absent `from` means no What's new record.
struct StartCase {
  // Also serves as the gtest case name through PrintTo and the instantiation's name lambda, so it
  // must be unique and hold only letters, digits and underscores.
  const char* name;
  // The version passed to load_updates, which is always expected in "app-version" afterwards.
  const char* installed = "0.7.1";
  // The contents written to "app-version". When absent, no such file is written.
  std::optional<std::string> app_version = {};
  // Whether an empty "app-started" marker is written. The test expects the marker to be left
  // exactly as it was.
  bool started = false;
  std::optional<std::string> stored = {};
  std::optional<std::string> from = {};
  // The record's change log when it is not the whole carried log.
  std::optional<std::string> own_changelog = {};
  // Whether the record still holds the stored file's unknown "extra" member after loading.
  bool keeps_extra_member = false;
};
// Test listings name a case rather than dumping its bytes.
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class LoadUpdatesTest : public ::testing::TestWithParam<StartCase> {
 protected:
  TempHome home;
};

TEST_P(LoadUpdatesTest, DecidesFromTheHomeFolderAndRewritesItsFiles) {
  const StartCase& c = GetParam();
  if (c.app_version) home.write("app-version", *c.app_version);
  if (c.started) home.write("app-started", "");
  if (c.stored) home.write("app-update.json", *c.stored);

  Updates updates = load_updates(c.installed, home.path());
  const UpdateStatus status = read_update_status(updates);

  EXPECT_EQ(updates.home_dir, home.path());
  EXPECT_EQ(status.phase, "idle");
  EXPECT_EQ(status.installed, c.installed);
  // No update check has run, so every optional field of the status stays empty.
  EXPECT_FALSE(status.version || status.notes || status.total || status.error);
  EXPECT_EQ(status.downloaded, 0u);
  EXPECT_FALSE(updates.with([](const UpdatesData& d) { return d.pending_update.has_value(); }));
  // The file is rewritten to the running version in every case, even after a downgrade or a blank
  // or non-UTF-8 file.
  EXPECT_EQ(home.read("app-version"), c.installed);
  EXPECT_EQ(home.has("app-started"), c.started);

  if (!c.from) {
    EXPECT_FALSE(status.whats_new.has_value());
    EXPECT_EQ(status.changelog, carried_log());
    // With no record, any stored file is deleted. For example, in
    // same_version_removes_stale_record, installed 0.7.0 matches "app-version" 0.7.0, so the
    // stored 0.7.1 record goes.
    EXPECT_FALSE(home.has("app-update.json"));
    return;
  }
  ASSERT_TRUE(status.whats_new.has_value());
  const fw::Json& record = status.whats_new->value();
  EXPECT_EQ(record["from"], *c.from);
  EXPECT_EQ(record["version"], c.installed);
  const fw::Json log = c.own_changelog ? fw::Json::parse(*c.own_changelog) : carried_log();
  EXPECT_EQ(record["changelog"], log);
  EXPECT_EQ(status.changelog, log);
  EXPECT_EQ(record.contains("extra"), c.keeps_extra_member);
  // Compact, members in byte order, no line end.
  EXPECT_EQ(home.read("app-update.json"), record.dump());
  // The members are dumped in sorted order, so "changelog" precedes "extra", "from" and "version"
  // and comes first.
  EXPECT_TRUE(home.read("app-update.json")->starts_with(R"({"changelog":[)"));
}

// In stored_record_with_numeric_from_is_ignored, "from" is 7, not a string, so the record is
// rebuilt from "app-version" 0.6.0. In stored_record_of_another_version_is_ignored, the stored
// version 0.7.0 differs from 0.7.1, and "app-version" already equals the installed version, so no
// record results.
INSTANTIATE_TEST_SUITE_P(
    Starts, LoadUpdatesTest,
    ::testing::Values(
        StartCase{.name = "first_start"},
        StartCase{.name = "marker_without_version_file", .started = true, .from = "0.7.0"},
        StartCase{.name = "blank_version_file_counts_as_absent",
                  .app_version = " \n\t",
                  .started = true,
                  .from = "0.7.0"},
        StartCase{.name = "marker_running_oldest_release", .installed = "0.2.0", .started = true},
        StartCase{
            .name = "previous_version_with_line_end", .app_version = "0.7.0\n", .from = "0.7.0"},
        StartCase{.name = "same_version_removes_stale_record",
                  .installed = "0.7.0",
                  .app_version = "0.7.0\n",
                  .stored = R"({"changelog":[],"from":"0.6.0","version":"0.7.1"})"},
        StartCase{.name = "downgrade", .app_version = "0.8.0", .started = true},
        StartCase{.name = "stored_record_with_empty_log_is_filled",
                  .app_version = "0.7.1",
                  .stored = R"({"changelog":[],"from":"0.7.0","version":"0.7.1"})",
                  .from = "0.7.0"},
        StartCase{.name = "stored_record_with_own_log_is_kept",
                  .app_version = "0.7.1",
                  .stored = R"({"changelog":[{"version":"9.9.9"}],"extra":1,"from":"0.6.0",)"
                            R"("version":"0.7.1"})",
                  .from = "0.6.0",
                  .own_changelog = R"([{"version":"9.9.9"}])",
                  .keeps_extra_member = true},
        StartCase{.name = "stored_record_with_numeric_from_is_ignored",
                  .app_version = "0.6.0",
                  .stored = R"({"changelog":[],"from":7,"version":"0.7.1"})",
                  .from = "0.6.0"},
        StartCase{.name = "stored_record_of_another_version_is_ignored",
                  .app_version = "0.7.1",
                  .stored = R"({"changelog":[],"from":"0.6.0","version":"0.7.0"})"},
        StartCase{.name = "malformed_record_counts_as_absent",
                  .app_version = "0.7.0",
                  .stored = "{not json",
                  .from = "0.7.0"},
        StartCase{.name = "record_that_is_not_an_object_is_removed",
                  .app_version = "0.7.1",
                  .stored = "[1,2]"},
        StartCase{.name = "version_file_not_utf8_counts_as_absent",
                  .app_version = std::string("0.7.0\xff"),
                  .started = true,
                  .from = "0.7.0"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LoadUpdates, WithoutAHomeFolderNothingIsReadOrWritten) {
  Updates updates = load_updates("0.7.1", std::nullopt);
  const UpdateStatus status = read_update_status(updates);
  EXPECT_FALSE(updates.home_dir.has_value());
  EXPECT_FALSE(status.whats_new.has_value());
  EXPECT_EQ(status.changelog, carried_log());
  EXPECT_EQ(status.phase, "idle");
}

TEST(LoadUpdates, StaysPendingAcrossStartsOfTheSameVersion) {
  TempHome home;
  home.write("app-version", "0.7.0");
  Updates first = load_updates("0.7.1", home.path());
  // The first start turns "app-version" 0.7.0 into a record from 0.7.0 and rewrites the file to
  // 0.7.1. The second start then only has the stored record to go on.
  ASSERT_TRUE(read_update_status(first).whats_new);
  // Second start of the same version: "app-version" now says 0.7.1, the stored record decides.
  Updates again = load_updates("0.7.1", home.path());
  auto record = read_update_status(again).whats_new;
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->value()["from"], "0.7.0");
}

TEST(FillRecordChangelog, FillsOnlyAMissingEmptyOrNonArrayLog) {
  const fw::Json log = fw::Json::array({fw::Json{{"version", "1.0.0"}}});
  struct Case {
    const char* record;
    bool filled;
  };
  for (const Case& c :
       {Case{R"({"from":"0.1.0"})", true}, Case{R"({"changelog":[]})", true},
        Case{R"({"changelog":{"a":1}})", true}, Case{R"({"changelog":"text"})", true},
        Case{R"({"changelog":null})", true}, Case{R"({"changelog":[0]})", false}}) {
    fw::Json record = fw::Json::parse(c.record);
    fw::Json out = fill_record_changelog(record, log);
    // A missing, empty, object, string or null log is replaced by the whole given log. Only a
    // non-empty array, such as [0], is kept as it stands.
    EXPECT_EQ(out["changelog"], c.filled ? log : record["changelog"]) << c.record;
  }
}

}  // namespace
}  // namespace velun::testing
