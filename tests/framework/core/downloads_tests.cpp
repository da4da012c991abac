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

class DownloadNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DownloadNameTest, SavedUnderACleanNameInsideTheFolder) {
  TempFolder root;
  const std::string folder = root / "downloads";
  ASSERT_TRUE(os::create_folders(folder));
  auto path = reserve_download_file(folder, GetParam().suggested);
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, folder + "/" + GetParam().saved);
  EXPECT_TRUE(os::is_regular_file(*path));
  // Nothing else appeared, inside or beside the folder.
  std::set<std::string> inside, beside;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    inside.insert(entry.path().filename().string());
  for (const auto& entry : std::filesystem::directory_iterator(root.path()))
    beside.insert(entry.path().filename().string());
  EXPECT_EQ(inside, std::set<std::string>{GetParam().saved});
  EXPECT_EQ(beside, std::set<std::string>{"downloads"});
}

INSTANTIATE_TEST_SUITE_P(Names, DownloadNameTest, ::testing::ValuesIn(name_cases()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DownloadFile, ALongNameIsCutKeepingItsExtensionAndWholeCharacters) {
  std::string stem;
  for (int i = 0; i < 300; ++i) stem += "\xc3\xa9";  // 600 bytes of two-byte characters
  const std::string name = download_file_name(stem + ".csv");
  EXPECT_LE(name.size(), 200U);
  EXPECT_GE(name.size(), 190U);
  EXPECT_TRUE(name.ends_with("\xc3\xa9.csv")) << name;

  // An over-long tail after the dot is no extension: the name is cut as a whole.
  const std::string tail = download_file_name("x." + std::string(400, 'a'));
  EXPECT_EQ(tail, "x." + std::string(198, 'a'));

  TempFolder root;
  auto path = reserve_download_file(root.path(), stem + ".csv");
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_TRUE(os::is_regular_file(*path));
}

TEST(DownloadFile, WhatExistsIsNeverOpenedAndTheNextFreeNameIsTaken) {
  TempFolder root;
  const std::string folder = root.path();
  ASSERT_TRUE(os::write_file(folder + "/report.csv", "the user's own"));
  ASSERT_TRUE(os::create_folders(folder + "/notes"));
  ASSERT_EQ(::symlink("/nonexistent/target", (folder + "/link.txt").c_str()), 0);

  EXPECT_EQ(reserve_download_file(folder, "report.csv").value_or(""), folder + "/report (1).csv");
  EXPECT_EQ(reserve_download_file(folder, "report.csv").value_or(""), folder + "/report (2).csv");
  EXPECT_EQ(reserve_download_file(folder, "notes").value_or(""), folder + "/notes (1)");
  // A dangling link is not followed to create its target.
  EXPECT_EQ(reserve_download_file(folder, "link.txt").value_or(""), folder + "/link (1).txt");
  EXPECT_FALSE(os::exists("/nonexistent/target"));

  EXPECT_EQ(os::read_file(folder + "/report.csv").value_or(""), "the user's own");
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/notes"));
  for (const char* name : {"report (1).csv", "report (2).csv", "notes (1)", "link (1).txt"})
    EXPECT_EQ(std::filesystem::file_size(folder + "/" + name), 0U) << name;
}

TEST(DownloadFile, AMissingFolderIsCreatedAndAnUnusableOneIsAnError) {
  TempFolder root;
  auto path = reserve_download_file(root / "a/b", "x.txt");
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, root / "a/b/x.txt");

  ASSERT_TRUE(os::write_file(root / "plain", ""));
  auto refused = reserve_download_file(root / "plain", "x.txt");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("creating the download folder "))
      << refused.error().text;
}

}  // namespace
}  // namespace velun::fw::testing
