// Which downloads the program saves: those of the server's own pages, judged by the address and,
// for data: addresses, by the page the web view shows.
#include "shell_fixture.hpp"

namespace velun::testing {
namespace {

using ::velun::testing::PrintTo;

constexpr const char* kBase = "http://127.0.0.1:4000";
constexpr const char* kOther = "http://velun.local:4000";

struct DownloadCase {
  const char* name;
  std::string address;
  // What the web view that started it shows.
  std::string shown;
  bool saved;
};

std::vector<DownloadCase> download_cases() {
  const std::string server_page = std::string(kBase) + "/d/1";
  const std::string foreign_page = "http://127.0.0.2:4000/page";
  return {
      {"server_file", std::string(kBase) + "/files/report.csv", server_page, true},
      {"server_file_from_a_foreign_page", std::string(kBase) + "/files/report.csv", foreign_page,
       true},
      {"localhost_on_the_server_port", "http://localhost:4000/files/report.csv", server_page, true},
      {"second_address", std::string(kOther) + "/files/report.csv", server_page, true},
      {"foreign_host", "http://127.0.0.2:4000/files/report.csv", server_page, false},
      {"other_port", "http://127.0.0.1:4001/files/report.csv", server_page, false},
      {"localhost_other_port", "http://localhost:4001/files/report.csv", server_page, false},
      {"server_blob", std::string("blob:") + kBase + "/3f2a", server_page, true},
      {"foreign_blob", "blob:http://127.0.0.2:4000/3f2a", server_page, false},
      {"opaque_blob", "blob:null/3f2a", server_page, false},
      {"data_in_a_server_page", "data:text/plain,hello", server_page, true},
      {"data_in_a_foreign_page", "data:text/plain,hello", foreign_page, false},
      {"data_in_the_start_page", "data:text/plain,hello", std::string(kStartPage), false},
      {"file", "file:///etc/passwd", server_page, false},
      {"embedded_page", std::string(kStartPage), server_page, false},
      {"about", "about:blank", server_page, false},
      {"not_an_address", "no address at all", server_page, false},
  };
}

class DownloadsTest : public ShellTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadsTest, OnlyTheServersDownloadsAreSaved) {
  answer(kBase, kOther);
  auto view = views_of(open_window(GetParam().shown)).front();
  EXPECT_EQ(mock->request_download(view, GetParam().address), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(Addresses, DownloadsTest, ::testing::ValuesIn(download_cases()),
                         CaseName());

TEST_F(DownloadsTest, NothingIsSavedBeforeTheServerHasAnsweredOrAfterItFailed) {
  auto view = views_of(open_window(std::string(kBase) + "/d/1")).front();
  EXPECT_FALSE(mock->request_download(view, std::string(kBase) + "/files/report.csv"));
  EXPECT_FALSE(mock->request_download(view, "data:text/plain,hello"));
  fail_server("no server");
  EXPECT_FALSE(mock->request_download(view, std::string(kBase) + "/files/report.csv"));
}

}  // namespace
}  // namespace velun::testing
