// Which downloads the program saves: those of the server's own pages, judged by the address and,
// for data: addresses, by the page the web view shows; each behind a fresh press of the user's,
// a few per press, and a ceiling for the whole program.
#include "shell_fixture.hpp"
#include "webviews/downloads.hpp"

namespace velun::testing {
namespace {

using namespace std::chrono_literals;
using ::velun::testing::PrintTo;

// A download a page of view starts: the press behind it (0: none) was made age ago.
fw::DownloadRequest started(const std::string& view, std::string address, std::uint64_t press,
                            std::chrono::milliseconds age = 0ms) {
  fw::DownloadRequest request;
  request.address = std::move(address);
  request.webview = view;
  request.user_input = press;
  // Backdating the press by age lets the press lifetime be tested without waiting.
  request.user_input_at = std::chrono::steady_clock::now() - age;
  return request;
}

constexpr const char* kBase = "http://127.0.0.1:4000";
// The two addresses answer() reports for the server in these tests. Either one counts as the
// server's.
constexpr const char* kOther = "http://velun.local:4000";

struct DownloadCase {
  const char* name;
  std::string address;
  // What the web view that started it shows.
  std::string shown;
  bool saved;
};

// For http and blob, the address alone decides, whatever page is shown; localhost on the server
// port counts as the server. A data: download is judged by the page the view shows, and the start
// page does not count.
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
  EXPECT_EQ(mock->request_download(started(view, GetParam().address, 1)).has_value(),
            GetParam().saved);
  // Asked again before a file is chosen (after any redirect), with no press needed then.
  auto again = started(view, GetParam().address, 0);
  // The repeat ask carries no press (0) and is marked as not starting, yet it gets the same
  // verdict as the first.
  again.starting = false;
  EXPECT_EQ(mock->request_download(again).has_value(), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(Addresses, DownloadsTest, ::testing::ValuesIn(download_cases()),
                         CaseName());

TEST_F(DownloadsTest, NothingIsSavedBeforeTheServerHasAnsweredOrAfterItFailed) {
  auto view = views_of(open_window(std::string(kBase) + "/d/1")).front();
  const std::string file = std::string(kBase) + "/files/report.csv";
  // Before answer(), no server address is known, so even the server's file and a data: URL in its
  // page are refused. After fail_server, they are still refused.
  EXPECT_FALSE(mock->request_download(started(view, file, 1)));
  EXPECT_FALSE(mock->request_download(started(view, "data:text/plain,hello", 2)));
  fail_server("no server");
  EXPECT_FALSE(mock->request_download(started(view, file, 3)));
}

// Each row is a fresh program; its server's downloads start in turn, each behind a press.
struct Start {
  std::uint64_t press;
  // Subtracted from now when the download is started, so 0 means a press made just now.
  std::chrono::milliseconds age{0};
};
struct PressCase {
  const char* name;
  std::vector<Start> starts;
  std::vector<bool> saved;
  std::string last_reason;  // why the last refused one was refused
};

// A distinct press for every start, so no per-press limit applies and only the per-minute ceiling
// can refuse.
std::vector<Start> presses_one_each(std::uint64_t count) {
  std::vector<Start> starts;
  for (std::uint64_t press = 1; press <= count; ++press) starts.push_back({press});
  return starts;
}

std::vector<PressCase> press_cases() {
  // ceiling: kDownloadsPerMinute saves, then one refusal.
  std::vector<bool> ceiling(kDownloadsPerMinute, true);
  ceiling.push_back(false);
  // per_press: kDownloadsPerPress + 1 starts behind press 7 give kDownloadsPerPress saves and one
  // refusal. A fresh press 8 then saves again.
  std::vector<bool> per_press(kDownloadsPerPress, true);
  per_press.insert(per_press.end(), {false, true});
  std::vector<Start> one_press(kDownloadsPerPress + 1, Start{7});
  one_press.push_back({8});
  // A press exactly fw::kUserPressLifetime old is already too old, one 200 ms younger is not.
  // Press 4 arriving after press 5 is refused with the same text as a spent press.
  return {
      {"no_press", {{0}}, {false}, "the user did not ask for it"},
      {"fresh_press", {{1}}, {true}, ""},
      {"press_lifetime",
       {{1, fw::kUserPressLifetime}, {2, 3min}, {3, fw::kUserPressLifetime - 200ms}},
       {false, false, true},
       "the user's press is too old"},
      {"a_few_per_press", one_press, per_press,
       "the user's press started " + std::to_string(kDownloadsPerPress) + " already"},
      {"an_older_press_after_a_newer_one",
       {{5}, {4}},
       {true, false},
       "the user's press started " + std::to_string(kDownloadsPerPress) + " already"},
      {"ceiling", presses_one_each(kDownloadsPerMinute + 1), ceiling,
       "more than " + std::to_string(kDownloadsPerMinute) + " in a minute"},
  };
}

class DownloadPressTest : public ShellTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(DownloadPressTest, EachDownloadNeedsAFreshPressWithDownloadsLeft) {
  answer(kBase, kOther);
  auto view = views_of(open_window(std::string(kBase) + "/d/1")).front();
  std::vector<bool> saved;
  std::string reason;
  for (const auto& [press, age] : GetParam().starts) {
    auto result = mock->request_download(started(view, "data:text/plain,x", press, age));
    saved.push_back(result.has_value());
    // Each refusal overwrites reason, so only the last one's text is compared.
    if (!result) reason = result.error().text;
  }
  EXPECT_EQ(saved, GetParam().saved);
  EXPECT_EQ(reason, GetParam().last_reason);
}

INSTANTIATE_TEST_SUITE_P(Presses, DownloadPressTest, ::testing::ValuesIn(press_cases()),
                         CaseName());

TEST_F(DownloadsTest, ARefusedAddressSpendsNothingOfThePress) {
  answer(kBase, kOther);
  auto view = views_of(open_window(std::string(kBase) + "/d/1")).front();
  auto foreign = mock->request_download(started(view, "http://127.0.0.2:4000/x.csv", 1));
  ASSERT_FALSE(foreign);
  // The address check refuses before the press is charged.
  EXPECT_EQ(foreign.error().text, "not one of the server's downloads");
  // Press 1 still has all kDownloadsPerPress downloads left.
  for (std::size_t i = 0; i < kDownloadsPerPress; ++i)
    EXPECT_TRUE(mock->request_download(started(view, std::string(kBase) + "/x.csv", 1)));
}

}  // namespace
}  // namespace velun::testing
