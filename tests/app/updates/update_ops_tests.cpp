/*
 * Tests the update operations: starting a check, starting an install, writing and removing the
 * update record, and announcing results. The fixture's settings cannot build an updater, so every
 * check ends offline and every install fails, and the tests follow the announced phases without a
 * network. The work runs on runtime tasks, so the tests wait with drain_until or
 * wait_for_earlier_tasks before reading the status. The install_running flag in UpdatesData
 * decides whether a new install request starts anything.
 */
#include "updates/update_ops.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "updates_fixture.hpp"

namespace velun::testing {
namespace {

// With a release pending in the state, start_update_install goes straight to downloading; without
// one it starts a check first.
fw::Release a_release() {
  fw::Release release;
  release.version = "0.8.0";
  release.download_url = "https://releases.example.com/velun-0.8.0.tar.gz";
  release.signature = "c2ln";
  return release;
}

struct OfflineCase {
  const char* name;
  fw::Json settings;
  const char* error;
};
void PrintTo(const OfflineCase& c, std::ostream* out) { *out << c.name; }

class UpdateCheckTest : public UpdatesTest, public ::testing::WithParamInterface<OfflineCase> {
 protected:
  // The settings must be in place before SetUp calls start, which moves them into the application
  // settings, so they are set in the constructor.
  UpdateCheckTest() { updater_settings = GetParam().settings; }
};

TEST_P(UpdateCheckTest, AnUpdaterThatCannotBeBuiltMeansOffline) {
  open_page("window-1", "http://127.0.0.1:4321/");
  // This earlier error must be replaced by the updater's build error, which is checked below.
  edit([](UpdatesData& data) { data.update_status.error = "earlier"; });
  start_update_check(app, false);
  // The result is announced from the task's worker, through the main thread.
  ASSERT_TRUE(mock->drain_until([&] { return phases_of("window-1").size() == 2; }));
  EXPECT_EQ(status().phase, "offline");
  EXPECT_EQ(status().error, GetParam().error);
  EXPECT_FALSE(status().version.has_value());
  EXPECT_EQ(phases_of("window-1"), (std::vector<std::string>{"checking", "offline"}));
  // A check started with false opens no update window.
  EXPECT_TRUE(mock->window("update") == std::nullopt);
}

// Each case gives endpoints that the updater rejects, together with the exact error text the
// status must hold. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Settings, UpdateCheckTest,
    ::testing::Values(
        OfflineCase{"no_endpoints", fw::Json{{"endpoints", fw::Json::array()}, {"pubkey", ""}},
                    "Updater does not have any endpoints set."},
        OfflineCase{"plain_http_endpoint",
                    fw::Json{{"endpoints", {"http://127.0.0.1:1/latest.json"}}, {"pubkey", ""}},
                    "The configured updater endpoint must use a secure protocol like `https`."}),
    [](const auto& p) { return std::string(p.param.name); });

using UpdateOpsTest = UpdatesTest;

TEST_F(UpdateOpsTest, CheckWithTheWindowOpensTheUpdateView) {
  answer("http://127.0.0.1:4321/");
  start_update_check(app, true);
  ASSERT_TRUE(mock->drain_until([&] { return !phases_of("update").empty(); }));
  ASSERT_TRUE(mock->webview("update").has_value());
  EXPECT_EQ(mock->webview("update")->url, "http://127.0.0.1:4321/update.html");
  // The window opened after the "checking" announcement, so its page saw only the result.
  EXPECT_EQ(phases_of("update"), std::vector<std::string>{"offline"});
}

TEST_F(UpdateOpsTest, InstallWithNothingPendingStartsACheckWithTheWindow) {
  answer("http://127.0.0.1:4321/");
  open_page("window-1", "http://127.0.0.1:4321/");
  // With no pending release, install runs a check that opens the window, and install_running is
  // false once that check ends.
  start_update_install(app);
  ASSERT_TRUE(mock->drain_until([&] { return phases_of("window-1").size() == 2; }));
  EXPECT_EQ(phases_of("window-1"), (std::vector<std::string>{"checking", "offline"}));
  EXPECT_TRUE(mock->window("update").has_value());
  EXPECT_FALSE(app.state<Updates>().with([](const UpdatesData& d) { return d.install_running; }));
}

TEST_F(UpdateOpsTest, FailedInstallKeepsTheReleaseAndAllowsANewOne) {
  open_page("window-1", "http://127.0.0.1:4321/");
  edit([](UpdatesData& data) {
    data.pending_update = a_release();
    data.update_status.phase = "available";
    data.update_status.downloaded = 99;
    data.update_status.total = 100;
    data.update_status.error = "earlier";
  });
  start_update_install(app);
  UpdateStatus started = status();
  // The task may already have failed by the time the status is read, so either phase is accepted.
  EXPECT_TRUE(started.phase == "downloading" || started.phase == "failed");
  ASSERT_TRUE(mock->drain_until([&] { return phases_of("window-1").size() == 2; }));
  EXPECT_EQ(status().error, "Updater does not have any endpoints set.");
  // Starting the download reset the progress to 0 and cleared total, and failing left them that
  // way.
  EXPECT_EQ(status().downloaded, 0u);
  EXPECT_FALSE(status().total.has_value());
  EXPECT_EQ(phases_of("window-1"), (std::vector<std::string>{"downloading", "failed"}));
  // The release is kept for a retry and the running flag is cleared, so the second request below
  // starts another download.
  EXPECT_TRUE(app.state<Updates>().with(
      [](const UpdatesData& d) { return d.pending_update.has_value() && !d.install_running; }));

  start_update_install(app);
  ASSERT_TRUE(mock->drain_until([&] { return phases_of("window-1").size() == 4; }));
  EXPECT_EQ(phases_of("window-1"),
            (std::vector<std::string>{"downloading", "failed", "downloading", "failed"}));
}

// Returns once every task spawned before the call has finished: a task on each worker, all
// running at once, took the workers only after the earlier tasks had left them.
void wait_for_earlier_tasks(fw::Runtime& runtime) {
  // Held through a shared_ptr because tasks may still be leaving the wait after this function has
  // returned.
  struct Barrier {
    std::mutex mutex;
    std::condition_variable all_in;
    unsigned in = 0;
  };
  auto barrier = std::make_shared<Barrier>();
  // If any worker stayed busy, in would never reach workers and this call would block for good.
  const unsigned workers = fw::Runtime::worker_count();
  for (unsigned i = 0; i < workers; ++i) {
    runtime.spawn([barrier, workers] {
      std::unique_lock lock(barrier->mutex);
      // The last task to arrive wakes the others and the caller. Each then leaves its wait because
      // the predicate holds.
      if (++barrier->in == workers) barrier->all_in.notify_all();
      barrier->all_in.wait(lock, [&] { return barrier->in == workers; });
    });
  }
  std::unique_lock lock(barrier->mutex);
  barrier->all_in.wait(lock, [&] { return barrier->in == workers; });
}

// While an installation runs, a second request changes nothing, announces nothing and starts no
// task, whatever phase a check may have put in the status meanwhile.
class SecondInstallTest : public UpdatesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SecondInstallTest, IsIgnoredWhileAnInstallationRuns) {
  open_page("window-1", "http://127.0.0.1:4321/");
  edit([](UpdatesData& data) {
    data.pending_update = a_release();
    // Setting the flag by hand stands for an installation in progress; no task is actually
    // running.
    data.install_running = true;
    data.update_status.phase = GetParam();
    data.update_status.downloaded = 500;
    data.update_status.total = 1000;
  });
  mock->drain();
  // Clearing after the drain leaves only the requests that the second install request might cause.
  mock->clear_requests();
  const UpdateStatus before = status();
  start_update_install(app);
  // A started task would fail at once here (no endpoints) and announce "failed".
  wait_for_earlier_tasks(app.runtime());
  mock->drain();
  // Comparing the serialized text compares every member at once, the optional ones included.
  EXPECT_EQ(*serialize_update_status(status()), *serialize_update_status(before));
  EXPECT_TRUE(mock->requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Phases, SecondInstallTest,
                         ::testing::Values("downloading", "installing", "checking", "available"));

TEST_F(UpdateOpsTest, WriteUpdateRecordKeepsTheThreeMembersInByteOrder) {
  edit([](UpdatesData& data) {
    data.update_status.version = "0.8.0";
    data.update_status.changelog = fw::Json::parse(R"([{"version":"0.8.0","date":"2026-12-01"}])");
  });
  // The record holds from (the installed version), version and changelog. A reset version is
  // written as null below rather than left out.
  write_update_record(app);
  EXPECT_EQ(
      home.read("app-update.json"),
      R"({"changelog":[{"date":"2026-12-01","version":"0.8.0"}],"from":"0.7.1","version":"0.8.0"})");

  edit([](UpdatesData& data) { data.update_status.version.reset(); });
  write_update_record(app);
  EXPECT_EQ(
      home.read("app-update.json"),
      R"({"changelog":[{"date":"2026-12-01","version":"0.8.0"}],"from":"0.7.1","version":null})");
}

TEST_F(UpdateOpsTest, DismissRemovesTheRecordAndAnnouncesTheChange) {
  open_page("window-1", "http://127.0.0.1:4321/");
  // Any content will do, since dismiss only has to remove the file.
  home.write("app-update.json", "{}");
  edit([](UpdatesData& data) { data.update_status.whats_new = fw::Json{{"from", "0.7.0"}}; });
  // The changelog is read before dismiss to show that dismiss leaves it unchanged.
  const fw::Json changelog = status().changelog.value();
  dismiss_whats_new(app);
  mock->drain();
  EXPECT_FALSE(home.has("app-update.json"));
  EXPECT_FALSE(status().whats_new.has_value());
  EXPECT_EQ(status().changelog, changelog);
  EXPECT_EQ(events_of("window-1"), std::vector<std::string>{event_script(status())});

  // Nothing pending: the removal fails silently and the status is announced all the same.
  dismiss_whats_new(app);
  mock->drain();
  EXPECT_EQ(events_of("window-1").size(), 2u);
}

class NoHomeTest : public UpdatesTest {
 protected:
  // Set in the constructor so that start manages Updates without a home path.
  NoHomeTest() { with_home = false; }
};

TEST_F(NoHomeTest, RecordIsNotWrittenAndDismissStillAnnounces) {
  open_page("window-1", "http://127.0.0.1:4321/");
  write_update_record(app);
  // With no home path the record goes nowhere, so the temporary folder stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
  dismiss_whats_new(app);
  mock->drain();
  // Dismiss still announces the status even though there is no record to remove.
  EXPECT_EQ(phases_of("window-1"), std::vector<std::string>{"idle"});
}

}  // namespace
}  // namespace velun::testing
