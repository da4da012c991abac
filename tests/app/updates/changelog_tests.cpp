/*
 * Checks the changelog text carried in the program, as returned by embedded_changelog. The fixture
 * parses it before each test and stops the test unless the result is a JSON array. The tests
 * compare that text with a compact re-dump of itself, fix the release list, the entry count of
 * each release and the totals per type, and then match each entry's members, timestamps, thread
 * ids and image addresses against patterns.
 */
#include <map>
#include <regex>
#include <set>

#include "updates/whats_new.hpp"
#include "updates_fixture.hpp"

namespace velun::testing {
namespace {

class CarriedChangelog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parsing with exceptions turned off gives a discarded value for bad text, so the assertion
    // below reports it instead of throwing out of SetUp.
    log = fw::Json::parse(embedded_changelog(), nullptr, false);
    ASSERT_FALSE(log.is_discarded());
    ASSERT_TRUE(log.is_array());
  }
  fw::Json log;
};

TEST_F(CarriedChangelog, IsCompactWithKeysInByteOrder) {
  // The writer emits compact JSON with keys in byte order; any white space between tokens or
  // another key order in the carried text makes the two differ.
  EXPECT_EQ(log.dump(), embedded_changelog());
}

TEST_F(CarriedChangelog, NineReleasesNewestFirstWithTheirEntries) {
  const std::vector<std::string> versions = {"0.7.1", "0.7.0", "0.6.0", "0.5.0", "0.4.1",
                                             "0.4.0", "0.3.1", "0.3.0", "0.2.0"};
  // These are the entry counts of the releases, by index in versions. They add up to 127, which is
  // also 42 + 31 + 54 in the type totals below.
  const std::vector<std::size_t> entries = {1, 11, 8, 8, 5, 31, 9, 29, 25};
  ASSERT_EQ(log.size(), versions.size());
  const std::regex day(R"(\d{4}-\d{2}-\d{2})");
  std::map<std::string, int> kinds;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const fw::Json& release = log[i];
    SCOPED_TRACE(versions[i]);
    EXPECT_EQ(release.value("version", ""), versions[i]);
    EXPECT_EQ(release.at("entries").size(), entries[i]);
    EXPECT_TRUE(std::regex_match(release.value("date", ""), day));
    EXPECT_TRUE(release.at("intro").is_string());
    // Only the six newest releases, indexes 0 to 5 (0.7.1 down to 0.4.0), carry a name member; the
    // three oldest must not.
    EXPECT_EQ(release.contains("name"), i < 6);
    if (i > 0) {
      // Each version must compare lower than the one before it, so the list is strictly newest
      // first and can hold no duplicate.
      EXPECT_EQ(compare_versions(versions[i], versions[i - 1]), std::strong_ordering::less);
    }
    // An entry with no type is counted under the empty key, which would make the map differ from
    // the expected three kinds.
    for (const fw::Json& entry : release.at("entries")) kinds[entry.value("type", "")]++;
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"added", 42}, {"changed", 31}, {"fixed", 54}}));
}

TEST_F(CarriedChangelog, EntriesFollowTheFormat) {
  const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2})");
  const std::regex thread(R"(c\d{3})");
  // Every key of an entry must come from this set. Author, text, title, date and thread must also
  // be non-empty below, images must be present because at() is used, and page is optional.
  const std::set<std::string> members = {"author", "date",   "images", "page",
                                         "text",   "thread", "title",  "type"};
  for (const fw::Json& release : log) {
    const std::string version = release.at("version");
    for (const fw::Json& entry : release.at("entries")) {
      const std::string title = entry.value("title", "");
      SCOPED_TRACE(version + ": " + title);
      for (const auto& item : entry.items()) {
        EXPECT_TRUE(members.contains(item.key())) << item.key();
      }
      EXPECT_FALSE(title.empty());
      EXPECT_FALSE(entry.value("author", "").empty());
      EXPECT_FALSE(entry.value("text", "").empty());
      const std::string date = entry.value("date", "");
      // A date of ten characters, a T, eight time characters and a six-character offset make 25.
      EXPECT_EQ(date.size(), 25u);
      EXPECT_TRUE(std::regex_match(date, stamp));
      EXPECT_TRUE(std::regex_match(entry.value("thread", ""), thread));
      if (entry.contains("page")) {
        EXPECT_TRUE(entry.at("page").is_string());
      }
      const fw::Json& images = entry.at("images");
      // A null images member means the entry has no pictures. Any other value must be an array of
      // one to three.
      if (images.is_null()) continue;
      ASSERT_TRUE(images.is_array());
      EXPECT_GE(images.size(), 1u);
      EXPECT_LE(images.size(), 3u);
      // The address must lie under the entry's release folder. The dots in the version are
      // escaped, so 0.7.1 becomes 0\.7\.1. The file name must start with the first ten characters
      // of the entry's stamp, which is its day.
      const std::regex src("https://[a-z0-9.-]+/changelog/" +
                           std::regex_replace(version, std::regex(R"(\.)"), R"(\.)") + "/" +
                           date.substr(0, 10) + R"(-[a-z0-9-]+-\d+\.png)");
      for (const fw::Json& image : images) {
        // Each image holds exactly two members, alt and src.
        EXPECT_EQ(image.size(), 2u);
        EXPECT_TRUE(image.at("alt").is_string());
        EXPECT_TRUE(std::regex_match(image.value("src", ""), src)) << image.value("src", "");
      }
    }
  }
}

}  // namespace
}  // namespace velun::testing
