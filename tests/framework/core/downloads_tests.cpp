// Downloads: the application's decision as the core asks for it, and the file a saved download
// gets in the download folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "download_file.hpp"
#include "mock_app.hpp"
#include "os/fs.hpp"
#include "support/scratch.hpp"

namespace velun::fw::testing {
namespace {

using velun::testing::TempFolder;

TEST(DownloadDecision, WithoutAHandlerNothingIsSaved) {
  MockApp app;
  app.open("main", WebviewUrl::external("http://127.0.0.1:1/"));
  EXPECT_FALSE(app.mock->request_download("main", "http://127.0.0.1:1/report.csv"));
}

TEST(DownloadDecision, TheHandlerDecidesForViewsThatExist) {
  std::vector<DownloadRequest> asked;
  AppBuilder builder;
  builder.on_download([&](const AppHandle&, const DownloadRequest& request) {
    asked.push_back(request);
    return request.address.ends_with(".csv") ? Result<void>{} : fail("not a table");
  });
  MockApp app(std::move(builder));
  app.open("main", WebviewUrl::external("http://127.0.0.1:1/"));

  EXPECT_TRUE(app.mock->request_download("main", "http://127.0.0.1:1/report.csv"));
  EXPECT_FALSE(app.mock->request_download("main", "http://127.0.0.1:1/report.exe"));
  // A view that has gone is refused without asking.
  EXPECT_FALSE(app.mock->request_download("gone", "http://127.0.0.1:1/report.csv"));
  ASSERT_EQ(asked.size(), 2U);
  EXPECT_EQ(asked[0].webview, "main");
  EXPECT_EQ(asked[0].address, "http://127.0.0.1:1/report.csv");
}

// What a page suggested, and the name the file gets in an empty folder.
struct NameCase {
  const char* name;
  std::string suggested;
  std::string saved;
};

std::vector<NameCase> name_cases() {
  return {
      {"plain", "report.csv", "report.csv"},
      {"empty", "", "download"},
      {"dot", ".", "download"},
      {"dot_dot", "..", "download"},
      {"three_dots", "...", "download"},
      {"one_space", " ", "download"},
      {"hidden", ".profile", "profile"},
      {"hidden_behind_blanks", " . .bashrc ", "bashrc"},
      {"climbing_path", "../../x", "x"},
      {"mixed_separators", "a/b\\c", "c"},
      {"trailing_slash", "folder/", "download"},
      {"absolute_path", "/etc/passwd", "passwd"},
      {"controls", "re\tport\n\x7f.csv", "report.csv"},
      {"c1_controls", "re\xc2\x85port.csv", "report.csv"},
      {"non_ascii_kept", "\xc3\xa9t\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9.txt"},
      {"inner_spaces_kept", "my report.csv", "my report.csv"},
  };
}

// What the engine does in a private folder: writes the file under the name it was given.
Result<std::string> download(const std::string& folder, std::string_view suggested,
                             const std::string& body) {
  auto from = make_private_folder(folder);
  if (!from) return from;
  const std::string name = download_file_name(suggested);
  if (auto written = os::write_file(*from + "/" + name, body); !written)
    return fail(written.error());
  auto saved = move_into_place(*from, name, folder);
  remove_private_folder(*from);
  return saved;
}

std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

class DownloadNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DownloadNameTest, SavedUnderACleanNameInsideTheFolder) {
  TempFolder root;
  const std::string folder = root / "downloads";
  ASSERT_TRUE(os::create_folders(folder));
  auto path = download(folder, GetParam().suggested, "body");
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, folder + "/" + GetParam().saved);
  EXPECT_EQ(os::read_file(*path).value_or(""), "body");
  // Nothing else is left, inside or beside the folder.
  EXPECT_EQ(entries(folder), std::set<std::string>{GetParam().saved});
  EXPECT_EQ(entries(root.path()), std::set<std::string>{"downloads"});
}

INSTANTIATE_TEST_SUITE_P(Names, DownloadNameTest, ::testing::ValuesIn(name_cases()),
                         [](const auto& row) { return std::string(row.param.name); });

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A long name is cut to at most 200 bytes, keeping a short extension, never inside a character,
// never down to nothing.
struct LongNameCase {
  const char* name;
  std::string suggested;
  std::string saved;
};

std::vector<LongNameCase> long_name_cases() {
  return {
      // 600 bytes of two-byte characters: 98 whole ones fit before the extension.
      {"two_byte_characters", repeated("\xc3\xa9", 300) + ".csv",
       repeated("\xc3\xa9", 98) + ".csv"},
      // After "a", 196 bytes would split the 49th four-byte character: 48 of them.
      {"four_byte_characters", "a" + repeated("\xf0\x9f\x98\x80", 60) + ".txt",
       "a" + repeated("\xf0\x9f\x98\x80", 48) + ".txt"},
      // Stray continuation bytes belong to no character: cut where the limit falls.
      {"stray_continuation_bytes", repeated("\x80", 201) + ".txt", repeated("\x80", 196) + ".txt"},
      {"lead_byte_then_stray_bytes", "\xc3" + repeated("\x80", 300) + ".txt",
       "\xc3" + repeated("\x80", 195) + ".txt"},
      {"blanks_before_the_cut", "a" + std::string(300, ' ') + "b.txt", "a.txt"},
      // An over-long tail after the dot is no extension: the name is cut as a whole.
      {"long_tail_is_no_extension", "x." + std::string(400, 'a'), "x." + std::string(198, 'a')},
  };
}

class LongDownloadNameTest : public ::testing::TestWithParam<LongNameCase> {};

TEST_P(LongDownloadNameTest, IsCutKeepingItsExtensionAndWholeCharacters) {
  const std::string name = download_file_name(GetParam().suggested);
  EXPECT_EQ(name, GetParam().saved);
  EXPECT_LE(name.size(), 200U);
  TempFolder root;
  auto path = download(root.path(), GetParam().suggested, "body");
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, root.path() + "/" + GetParam().saved);
  EXPECT_TRUE(os::is_regular_file(*path));
}

INSTANTIATE_TEST_SUITE_P(Names, LongDownloadNameTest, ::testing::ValuesIn(long_name_cases()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DownloadFile, WhatExistsIsNeverTouchedAndTheNextFreeNameIsTaken) {
  TempFolder root;
  const std::string folder = root / "downloads";
  ASSERT_TRUE(os::create_folders(folder + "/notes"));
  ASSERT_TRUE(os::write_file(folder + "/report.csv", "the user's own"));
  ASSERT_TRUE(os::write_file(root / "victim.txt", "the victim"));
  ASSERT_EQ(::symlink("/nonexistent/target", (folder + "/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink("../victim.txt", (folder + "/aimed.txt").c_str()), 0);

  EXPECT_EQ(download(folder, "report.csv", "1").value_or(""), folder + "/report (1).csv");
  EXPECT_EQ(download(folder, "report.csv", "2").value_or(""), folder + "/report (2).csv");
  EXPECT_EQ(download(folder, "notes", "3").value_or(""), folder + "/notes (1)");
  // Links are names taken like any other: never followed, never replaced.
  EXPECT_EQ(download(folder, "link.txt", "4").value_or(""), folder + "/link (1).txt");
  EXPECT_EQ(download(folder, "aimed.txt", "5").value_or(""), folder + "/aimed (1).txt");
  EXPECT_FALSE(os::exists("/nonexistent/target"));

  EXPECT_EQ(os::read_file(folder + "/report.csv").value_or(""), "the user's own");
  EXPECT_EQ(os::read_file(root / "victim.txt").value_or(""), "the victim");
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/notes"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder + "/link.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder + "/aimed.txt"));
  EXPECT_EQ(entries(folder), (std::set<std::string>{
                                 "aimed (1).txt", "aimed.txt", "link (1).txt", "link.txt", "notes",
                                 "notes (1)", "report (1).csv", "report (2).csv", "report.csv"}));
  EXPECT_EQ(entries(root.path()), (std::set<std::string>{"downloads", "victim.txt"}));
}

// Whatever mode the engine gave the file, the saved file is executable by no one and writable
// by no one else.
TEST(DownloadFile, TheSavedFileIsNeverExecutable) {
  TempFolder root;
  for (const mode_t mode : {0777, 0755, 0666, 0600, 0400}) {
    auto from = make_private_folder(root.path());
    ASSERT_TRUE(from) << from.error().text;
    ASSERT_TRUE(os::write_file(*from + "/run.sh", "#!/bin/sh\n"));
    ASSERT_EQ(::chmod((*from + "/run.sh").c_str(), mode), 0);
    auto saved = move_into_place(*from, "run.sh", root.path());
    remove_private_folder(*from);
    ASSERT_TRUE(saved) << saved.error().text;
    struct stat status {};
    ASSERT_EQ(::stat(saved->c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode & 0644) << std::oct << mode;
  }
}

TEST(DownloadFile, APrivateFolderIsNewAndOnlyTheUsers) {
  TempFolder root;
  auto first = make_private_folder(root / "a/b");
  auto second = make_private_folder(root / "a/b");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(os::parent_folder(*first).value_or(""), root / "a/b");
  struct stat status {};
  ASSERT_EQ(::lstat(first->c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700U);

  // Removing it takes what the engine left there, and nothing else.
  ASSERT_TRUE(os::write_file(*first + "/x.csv.wkdownload", "partial"));
  ASSERT_TRUE(os::write_file(*first + "/x.csv.wkdownload~", "backup"));
  remove_private_folder(*first);
  remove_private_folder(*second);
  EXPECT_EQ(entries(root / "a/b"), std::set<std::string>{});
}

TEST(DownloadFile, AMissingFolderIsCreatedAndAnUnusableOneIsAnError) {
  TempFolder root;
  auto path = download(root / "a/b", "x.txt", "x");
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, root / "a/b/x.txt");

  ASSERT_TRUE(os::write_file(root / "plain", ""));
  auto refused = make_private_folder(root / "plain");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("creating the download folder "))
      << refused.error().text;
  // A file that is not a plain one is not moved.
  auto from = make_private_folder(root.path());
  ASSERT_TRUE(from);
  ASSERT_EQ(::symlink("/etc/passwd", (*from + "/passwd").c_str()), 0);
  EXPECT_FALSE(move_into_place(*from, "passwd", root / "a/b"));
  remove_private_folder(*from);
  EXPECT_EQ(entries(root / "a/b"), std::set<std::string>{"x.txt"});
}

}  // namespace
}  // namespace velun::fw::testing
