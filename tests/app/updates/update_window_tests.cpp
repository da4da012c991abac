/*
 * Tests how the update window is opened, reused, navigated and closed, and which addresses its web
 * view may load. Before the fixture answers with a server address, or after the server has failed,
 * open_update_window shows a starting dialog instead of a window. Once there is an address, it
 * creates one window labelled update at update.html under that address, adding view=whats-new when
 * asked. A later call reuses that window and navigates only when the address differs.
 * close_update_window reports whether it sent a close request.
 */
#include "updates/update_window.hpp"

#include "updates_fixture.hpp"

namespace velun::testing {
namespace {

using UpdateWindowTest = UpdatesTest;

// Title and message of the dialog shown while no usable server address is known.
const std::pair<std::string, std::string> kStartingDialog = {
    "velun is starting", "Its server does not answer yet. Try again in a moment."};

TEST_F(UpdateWindowTest, BeforeTheServerAnsweredOnlyADialogShows) {
  // The first call comes before the server has answered and the second after it has failed; both
  // give the same dialog and no window.
  open_update_window(app, true);
  app.state<Windows>().with([](WindowsData& data) { data.server = Failed{"no server"}; });
  open_update_window(app, false);
  mock->drain();
  EXPECT_EQ(mock->dialogs(), (std::vector{kStartingDialog, kStartingDialog}));
  EXPECT_TRUE(mock->window_labels().empty());
}

struct AddressCase {
  const char* name;
  const char* base;
  bool whats_new;
  const char* address;
  const char* title;
};
void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.name; }

class UpdateWindowAddressTest : public UpdatesTest,
                                public ::testing::WithParamInterface<AddressCase> {};

TEST_P(UpdateWindowAddressTest, NewWindowShowsTheChosenView) {
  const AddressCase& c = GetParam();
  // The base keeps its scheme, host, port and fragment, while its path and query are replaced, so
  // /app?x=1 becomes /update.html.
  answer(c.base);
  open_update_window(app, c.whats_new);
  mock->drain();
  EXPECT_EQ(mock->window_labels(), std::vector<std::string>{"update"});
  auto window = mock->window("update");
  auto view = mock->webview("update");
  ASSERT_TRUE(window && view);
  EXPECT_EQ(view->url, c.address);
  EXPECT_EQ(window->title, c.title);
  EXPECT_EQ(window->options.inner_size.width, 560);
  EXPECT_EQ(window->options.inner_size.height, 620);
  ASSERT_TRUE(window->options.min_inner_size);
  EXPECT_EQ(window->options.min_inner_size->width, 440);
  EXPECT_EQ(window->options.min_inner_size->height, 360);
  EXPECT_TRUE(window->options.center);
  EXPECT_FALSE(window->options.transparent_titlebar || window->options.hidden_title ||
               window->options.full_size_content);
  EXPECT_EQ(view->options.user_agent, std::string(kUserAgent));
  EXPECT_TRUE(view->options.drag_drop_handling);
  EXPECT_FALSE(view->options.zoom_hotkeys);
  EXPECT_TRUE(view->options.initialization_scripts.empty());
  EXPECT_FALSE(view->options.on_page_load || view->options.on_title_change);
  // The window refuses mailto addresses and lets ordinary web addresses load.
  EXPECT_EQ(mock->navigation_allowed("update", "mailto:someone@example.com"), false);
  EXPECT_EQ(mock->navigation_allowed("update", "https://example.com/"), true);
  EXPECT_TRUE(mock->dialogs().empty());
}

// In the fragment case the view query is placed before the fragment that is kept from the base.
INSTANTIATE_TEST_SUITE_P(
    Views, UpdateWindowAddressTest,
    ::testing::Values(AddressCase{"update_view", "http://127.0.0.1:4321/app?x=1", false,
                                  "http://127.0.0.1:4321/update.html", "Update velun"},
                      AddressCase{"whats_new_view", "http://127.0.0.1:4321/app?x=1", true,
                                  "http://127.0.0.1:4321/update.html?view=whats-new",
                                  "What's new in velun"},
                      AddressCase{"fragment_stays", "http://localhost:8080/#top", true,
                                  "http://localhost:8080/update.html?view=whats-new#top",
                                  "What's new in velun"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(UpdateWindowTest, ReuseWithoutNavigationWhenTheAddressIsTheSame) {
  answer("http://127.0.0.1:4321/");
  open_update_window(app, false);
  mock->drain();
  mock->clear_requests();
  open_update_window(app, false);
  mock->drain();
  // With the same address there is no Navigate request, only these three, in this order.
  EXPECT_EQ(mock->requests_of("update"), (std::vector<std::string>{"Unminimize", "Show", "Focus"}));
  EXPECT_EQ(mock->window_labels(), std::vector<std::string>{"update"});
}

TEST_F(UpdateWindowTest, ReuseNavigatesWhenTheAddressDiffersAndKeepsTheTitle) {
  answer("http://127.0.0.1:4321/");
  open_update_window(app, false);
  mock->drain();
  mock->clear_requests();
  open_update_window(app, true);
  mock->drain();
  EXPECT_EQ(mock->requests_of("update"),
            (std::vector<std::string>{"Navigate", "Unminimize", "Show", "Focus"}));
  EXPECT_EQ(mock->webview("update")->url, "http://127.0.0.1:4321/update.html?view=whats-new");
  // The title stays as it was set at creation; reusing the window does not switch it to the What's
  // new title.
  EXPECT_EQ(mock->window("update")->title, "Update velun");

  // The user followed a link elsewhere: the next call brings the window back to its page.
  (void)fw::Webview(app, "update").navigate("http://127.0.0.1:4321/other");
  mock->drain();
  open_update_window(app, true);
  mock->drain();
  EXPECT_EQ(mock->webview("update")->url, "http://127.0.0.1:4321/update.html?view=whats-new");
}

TEST_F(UpdateWindowTest, OpensFromAWorkerThread) {
  answer("http://127.0.0.1:4321/");
  std::thread worker([&] { open_update_window(app, true); });
  // The drain runs before the join, so the test still passes if the worker waits for the main
  // thread to create the window.
  ASSERT_TRUE(mock->drain_until([&] { return mock->window("update").has_value(); }));
  worker.join();
  mock->drain();
  EXPECT_EQ(mock->window("update")->title, "What's new in velun");
}

TEST_F(UpdateWindowTest, CloseAnswersWhetherARequestWasSent) {
  // Returns false when there is no window, true when a close request goes out, and false again
  // once the window is gone.
  EXPECT_FALSE(close_update_window(app));
  answer("http://127.0.0.1:4321/");
  open_update_window(app, false);
  mock->drain();
  EXPECT_TRUE(close_update_window(app));
  mock->drain();
  EXPECT_FALSE(mock->window("update").has_value());
  EXPECT_FALSE(close_update_window(app));
}

TEST(UpdateWindowNavigation, OnlyWebAndInlineSchemesLoad) {
  struct Case {
    const char* address;
    bool allowed;
  };
  // Scheme checks ignore case. Only http, https, data and about load; every other scheme, text
  // that is not an address, and the empty string are refused.
  for (const Case& c :
       {Case{"https://example.com/notes", true}, Case{"http://127.0.0.1:4321/x", true},
        Case{"HTTPS://EXAMPLE.COM/", true}, Case{"data:text/html,hi", true},
        Case{"about:blank", true}, Case{"mailto:someone@example.com", false},
        Case{"file:///etc/passwd", false}, Case{"blob:https://example.com/1", false},
        Case{"app://localhost/index.html", false}, Case{"javascript:alert(1)", false},
        Case{"ftp://example.com/", false}, Case{"not an address", false}, Case{"", false}}) {
    EXPECT_EQ(allow_update_window_navigation(c.address), c.allowed) << c.address;
  }
}

}  // namespace
}  // namespace velun::testing
