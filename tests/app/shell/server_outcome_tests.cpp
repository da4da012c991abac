/*
 * Checks how applying a server outcome moves windows. On a first start, with no marker file in the
 * home folder, one start page goes to the welcome page and the rest go to the base. On later
 * starts every start page goes to the base, and a failure runs the failure hook in start pages.
 * The file also tests the helpers this relies on: JSON string literals for injected scripts,
 * rebasing addresses onto the server base, recognising start-page addresses, and same-origin
 * checks. The marker file decides whether a start counts as the first, so tests create or remove
 * it to choose the case.
 */
#include <algorithm>

#include "common/home.hpp"
#include "common/json_text.hpp"
#include "os/fs.hpp"
#include "shell_fixture.hpp"
#include "state/server_address.hpp"
#include "windows/server_outcome.hpp"

namespace velun::testing {
namespace {

using ::velun::testing::PrintTo;

using ServerOutcomeTest = ShellTest;

// Both strings must parse, because the parse results are dereferenced without a check.
ServerAddresses addresses(const std::string& local,
                          std::optional<std::string> other = std::nullopt) {
  return ServerAddresses{*url::Url::parse(local),
                         other ? std::optional(*url::Url::parse(*other)) : std::nullopt};
}

// The marker sits directly in the home folder, which the fixture points at a scratch folder
// through VELUN_HOME.
std::string marker_path() { return os::join_path(*home_folder(), "app-started"); }

TEST_F(ServerOutcomeTest, FirstStartSendsOneStartPageToWelcome) {
  auto one = views_of(open_window()).front();
  auto two = views_of(open_window()).front();
  // A window opened on a server address is not a start page, so the outcome must leave its address
  // alone and send it no requests.
  auto server_page = views_of(open_window("http://127.0.0.1:4000/d/x")).front();
  mock->clear_requests();

  apply_server_outcome(app, addresses("http://127.0.0.1:4000/?k=v#f"));

  std::vector<std::string> urls{mock->webview(one)->url, mock->webview(two)->url};
  // The test does not fix which start page gets the welcome address, so the two addresses are
  // sorted before comparing.
  std::ranges::sort(urls);
  EXPECT_EQ(urls, (std::vector<std::string>{"http://127.0.0.1:4000/?k=v#f",
                                            "http://127.0.0.1:4000/welcome?k=v#f"}));
  EXPECT_TRUE(mock->requests_of(server_page).empty());
  EXPECT_EQ(mock->webview(server_page)->url, "http://127.0.0.1:4000/d/x");
  // The first start writes the marker, so the next start is a later one.
  EXPECT_TRUE(os::exists(marker_path()));
  EXPECT_EQ(server_base_url(app)->href(), "http://127.0.0.1:4000/?k=v#f");
}

TEST_F(ServerOutcomeTest, LaterStartSendsEveryStartPageToTheBase) {
  // Writing the marker before the outcome makes this a later start, so no page goes to /welcome.
  ASSERT_TRUE(os::create_folders(*os::parent_folder(marker_path())));
  ASSERT_TRUE(os::write_file(marker_path(), ""));
  auto one = views_of(open_window()).front();
  auto two = views_of(open_window()).front();
  apply_server_outcome(app, addresses("http://127.0.0.1:4000/"));
  EXPECT_EQ(mock->webview(one)->url, "http://127.0.0.1:4000/");
  EXPECT_EQ(mock->webview(two)->url, "http://127.0.0.1:4000/");
}

TEST_F(ServerOutcomeTest, FailureReportsToStartPagesAndUsesUpTheFirstStart) {
  auto one = views_of(open_window()).front();
  auto two = views_of(open_window()).front();
  apply_server_outcome(app, std::unexpected(Error{"tool \"velun\" not found\\\n"}));
  const std::string hook =
      R"(window.velunFailed && window.velunFailed("tool \"velun\" not found\\\n"))";
  for (const auto& page : {one, two}) {
    auto scripts = mock->scripts_of(page);
    EXPECT_NE(std::ranges::find(scripts, hook), scripts.end()) << page;
  }
  // A failure still writes the marker. The next success is therefore a later start and sends both
  // pages to the base rather than one to welcome.
  EXPECT_TRUE(os::exists(marker_path()));
  EXPECT_FALSE(server_base_url(app));

  apply_server_outcome(app, addresses("http://127.0.0.1:4000/"));
  EXPECT_EQ(mock->webview(one)->url, "http://127.0.0.1:4000/");
  EXPECT_EQ(mock->webview(two)->url, "http://127.0.0.1:4000/");
}

TEST_F(ServerOutcomeTest, FailureAfterSuccessDropsTheSecondAddressAndLeavesPages) {
  auto page = views_of(open_window()).front();
  apply_server_outcome(app, addresses("http://127.0.0.1:4000/", "https://velun.example/"));
  auto shown = mock->webview(page)->url;
  mock->clear_requests();
  // A failure after a success keeps the pages where they are and issues no requests, but the state
  // switches to Failed and the second address is dropped.
  apply_server_outcome(app, std::unexpected(Error{"gone"}));
  EXPECT_EQ(mock->webview(page)->url, shown);
  EXPECT_TRUE(mock->requests_of(page).empty());
  auto [failed, other] = app.state<Windows>().with([](const WindowsData& data) {
    return std::pair{std::holds_alternative<Failed>(data.server), data.other_url.has_value()};
  });
  EXPECT_TRUE(failed);
  EXPECT_FALSE(other);
}

TEST_F(ServerOutcomeTest, WithoutHomeFolderThereIsNoFirstStart) {
  // With all three variables unset no home folder is found. No marker can be read, so the start is
  // not treated as a first one and the page goes straight to the base.
  env.set("VELUN_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  env.set("USERPROFILE", std::nullopt);
  auto page = views_of(open_window()).front();
  apply_server_outcome(app, addresses("http://127.0.0.1:4000/"));
  EXPECT_EQ(mock->webview(page)->url, "http://127.0.0.1:4000/");
}

TEST(JsonStringLiteral, EscapesAsRfc8259) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x80\xa6", "\"caf\xc3\xa9 \xe2\x80\xa6\""},
      {"</script>", R"("</script>")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string_literal(c.text), c.literal) << c.literal;
}

struct RebaseCase {
  const char* name;
  std::string address;
  std::optional<std::string> expected;
};

class RebaseTest : public ShellTest, public ::testing::WithParamInterface<RebaseCase> {};

TEST_P(RebaseTest, MapsServerAddressesOntoTheBase) {
  answer("http://127.0.0.1:4000/base?b=1#bf", "https://velun.example:8443/");
  auto rebased = rebase_on_server(app, *url::Url::parse(GetParam().address));
  if (GetParam().expected) {
    ASSERT_TRUE(rebased);
    EXPECT_EQ(rebased->href(), *GetParam().expected);
  } else {
    // gtest streams the message only when the expectation fails, that is when rebased holds a
    // value, so the dereference is reached only then.
    EXPECT_FALSE(rebased) << rebased->href();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RebaseTest,
    ::testing::Values(
        RebaseCase{"same_origin", "http://127.0.0.1:4000/d/1?q=2#h",
                   "http://127.0.0.1:4000/d/1?q=2#h"},
        RebaseCase{"same_origin_no_query", "http://127.0.0.1:4000/x", "http://127.0.0.1:4000/x"},
        RebaseCase{"localhost_same_port", "http://localhost:4000/p?a#b",
                   "http://127.0.0.1:4000/p?a#b"},
        RebaseCase{"localhost_https_same_port", "https://localhost:4000/p",
                   "http://127.0.0.1:4000/p"},
        RebaseCase{"localhost_no_port", "http://localhost/p", std::nullopt},
        RebaseCase{"localhost_other_port", "http://localhost:4001/p", std::nullopt},
        RebaseCase{"other_port", "http://127.0.0.1:4001/p", std::nullopt},
        RebaseCase{"second_address", "https://velun.example:8443/s?t=1",
                   "http://127.0.0.1:4000/s?t=1"},
        RebaseCase{"second_address_other_port", "https://velun.example/s", std::nullopt},
        RebaseCase{"outside", "https://example.com/", std::nullopt},
        RebaseCase{"mailto", "mailto:a@b.c", std::nullopt}),
    CaseName());

TEST_F(ServerOutcomeTest, RebaseNeedsAnAnswer) {
  const auto address = *url::Url::parse("http://127.0.0.1:4000/x");
  // There is nothing to rebase against before any answer, and nothing after a failure either.
  EXPECT_FALSE(rebase_on_server(app, address));
  fail_server("down");
  EXPECT_FALSE(rebase_on_server(app, address));
}

TEST(StartPageUrl, OnlyTheEmbeddedScheme) {
  struct Case {
    Result<std::string> address;
    bool start_page;
  };
  const Case cases[] = {
      {std::string(kStartPage), true},
      {std::string("app://localhost/other.html"), true},
      {std::string("http://localhost:4000/"), false},
      {std::string("http://127.0.0.1:4000/index.html"), false},
      {std::string("about:blank"), false},
      {std::string("not a url"), false},
      {std::unexpected(Error{"gone"}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_start_page_url(c.address), c.start_page) << c.address.value_or("<unreadable>");
  }
}

TEST(SameOrigin, FailedReadIsNeverTheSame) {
  const auto base = *url::Url::parse("http://127.0.0.1:4000/settings");
  // Only the port differs in the second case. A start page has a different scheme and host, and a
  // failed read is not the same origin.
  EXPECT_TRUE(same_origin(std::string("http://127.0.0.1:4000/d/1"), base));
  EXPECT_FALSE(same_origin(std::string("http://127.0.0.1:4001/"), base));
  EXPECT_FALSE(same_origin(std::string(kStartPage), base));
  EXPECT_FALSE(same_origin(std::unexpected(Error{"gone"}), base));
}

}  // namespace
}  // namespace velun::testing
