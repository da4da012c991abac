/*
 * Exercises tab views, where one window holds several web views, one per tab id, with one of them
 * visible. The fixture answers the server first, because tab_view_show refuses before an answer,
 * and then opens a window whose first view is the starting tab. Tests act through tab_view_show,
 * claim_tab_view, show_tab_view and close_tab_view, then inspect the TabViews records, the mock's
 * views and requests, and the window title. Closing a view is queued, so tests drain before
 * checking that something was removed. Error cases and the VELUN_TAB_VIEWS switch are checked with
 * tables.
 */
#include <algorithm>

#include "shell_fixture.hpp"

namespace velun::testing {
namespace {

using ::velun::testing::PrintTo;

constexpr std::string_view kBase = "http://127.0.0.1:4000/";

class TabViewsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    answer(std::string(kBase));
    window = open_window();
    first = views_of(window).front();
  }

  Result<void> show(const std::string& from, const std::string& tab, bool close = false,
                    const std::string& path = "") {
    return tab_view_show(fw::Webview(app, from), tab,
                         std::string(kBase) + (path.empty() ? tab : path), close);
  }
  std::vector<TabView> records() { return app.state<TabViews>().copy().views; }
  // Searches the records by label and returns nothing for a label with no record.
  std::optional<TabView> record(const std::string& label) {
    for (auto& r : records()) {
      if (r.label == label) return r;
    }
    return std::nullopt;
  }
  std::string active() {
    auto view = active_tab_view(fw::Window(app, window));
    // Gives an empty string when the window has no active tab view.
    return view ? view->label() : "";
  }

  std::string window;
  std::string first;
};

TEST_F(TabViewsTest, FirstTabViewIsStampedAndActive) {
  // A view label is the window label, then "-tab-", then a counter.
  EXPECT_EQ(first, "window-1-tab-1");
  auto r = record(first);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->window, window);
  // The shown stamp is positive once the view is shown. The tab id stays empty because nothing has
  // claimed this view.
  EXPECT_GT(r->shown, 0u);
  EXPECT_FALSE(r->tab);
  EXPECT_EQ(active(), first);
  auto view = mock->webview(first);
  // The first view gets the tab-views flag script, auto-resize and the shared user agent.
  EXPECT_EQ(view->options.initialization_scripts,
            std::vector<std::string>{"window.velunTabViews = true;"});
  EXPECT_TRUE(view->options.auto_resize);
  EXPECT_EQ(view->options.user_agent, std::string(kUserAgent));
}

TEST_F(TabViewsTest, ShowCreatesShowsAndHidesTheOthers) {
  // Showing a new tab from the first view creates window-1-tab-2 at the top, loads its address,
  // makes it the only visible view and focuses it.
  ASSERT_TRUE(show(first, "b"));
  auto views = views_of(window);
  ASSERT_EQ(views.size(), 2u);
  auto b = views.back();
  EXPECT_EQ(b, "window-1-tab-2");
  EXPECT_EQ(mock->webview(b)->url, std::string(kBase) + "b");
  EXPECT_TRUE(mock->webview(b)->visible);
  EXPECT_FALSE(mock->webview(first)->visible);
  EXPECT_EQ(record(b)->tab, "b");
  EXPECT_EQ(active(), b);
  auto requests = mock->requests_of(b);
  EXPECT_NE(std::ranges::find(requests, "Focus"), requests.end());
}

TEST_F(TabViewsTest, ExistingTabIsShownWithoutNavigationAndBringsItsTitle) {
  ASSERT_TRUE(show(first, "b"));
  auto b = views_of(window).back();
  // A title from the visible view becomes the window title. A title from a hidden view is only
  // stored in its record until that view is shown, and an empty title falls back to "velun".
  mock->report_title(b, "Bee");
  EXPECT_EQ(mock->window(window)->title, "Bee");
  ASSERT_TRUE(show(b, "c"));
  auto c = views_of(window).back();
  mock->report_title(b, "Bee 2");  // hidden: waits for the show
  EXPECT_NE(mock->window(window)->title, "Bee 2");
  EXPECT_EQ(record(b)->title, "Bee 2");
  mock->report_title(c, "");
  EXPECT_EQ(mock->window(window)->title, "velun");

  mock->clear_requests();
  // Tab "b" already exists, so the "elsewhere" path is ignored. The view is shown as it is, with
  // no Navigate request, and its stored title returns to the window.
  ASSERT_TRUE(show(c, "b", false, "elsewhere"));
  EXPECT_EQ(views_of(window).size(), 3u);
  EXPECT_EQ(mock->webview(b)->url, std::string(kBase) + "b");
  auto requests = mock->requests_of(b);
  EXPECT_EQ(std::ranges::find(requests, "Navigate"), requests.end());
  EXPECT_EQ(active(), b);
  EXPECT_EQ(mock->window(window)->title, "Bee 2");
}

TEST_F(TabViewsTest, SixthShowClosesTheLeastRecentlyShown) {
  // After four shows the window holds five views: the first view plus tabs b to e.
  for (auto tab : {"b", "c", "d", "e"}) ASSERT_TRUE(show(first, tab));
  auto b = record("window-1-tab-2");
  ASSERT_TRUE(b && b->tab == "b");
  // Showing the first tab again makes "b" the least recently shown.
  show_tab_view(fw::Window(app, window), fw::Webview(app, first));
  ASSERT_TRUE(show(first, "f"));
  // Showing "f" makes a sixth view, so the least recently shown view, "b", is closed. The close is
  // queued, so drain runs it before five records and five views are checked.
  mock->drain();
  EXPECT_EQ(records().size(), 5u);
  EXPECT_FALSE(record("window-1-tab-2"));
  EXPECT_FALSE(mock->webview("window-1-tab-2"));
  EXPECT_TRUE(mock->webview(first));
  EXPECT_EQ(views_of(window).size(), 5u);
}

TEST_F(TabViewsTest, CloseAfterShowingAnotherTab) {
  // The first view claims tab id "a". Showing "b" with close set then removes the calling view,
  // leaving only the new one.
  claim_tab_view(fw::Webview(app, first), app.state<TabViews>(), "a");
  ASSERT_TRUE(show(first, "b", true));
  mock->drain();
  EXPECT_FALSE(mock->webview(first));
  EXPECT_FALSE(record(first));
  EXPECT_EQ(views_of(window), std::vector<std::string>{"window-1-tab-2"});
}

TEST_F(TabViewsTest, CloseWithTheCallersOwnIdShowsThenClosesIt) {
  claim_tab_view(fw::Webview(app, first), app.state<TabViews>(), "a");
  // Asking to show the caller's own tab id with close set shows that view, then closes it. No
  // records remain, but the window itself stays open.
  ASSERT_TRUE(show(first, "a", true));
  mock->drain();
  EXPECT_FALSE(mock->webview(first));
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(mock->window(window));
}

TEST_F(TabViewsTest, OwnSetsTheTabIdOnce) {
  claim_tab_view(fw::Webview(app, first), app.state<TabViews>(), "a");
  // The second claim is ignored because a tab id is set only once.
  claim_tab_view(fw::Webview(app, first), app.state<TabViews>(), "z");
  EXPECT_EQ(record(first)->tab, "a");
}

TEST_F(TabViewsTest, CloseCommandClosesOnlyAHiddenTabOfTheWindow) {
  claim_tab_view(fw::Webview(app, first), app.state<TabViews>(), "a");
  ASSERT_TRUE(show(first, "b"));
  auto b = views_of(window).back();
  close_tab_view(fw::Webview(app, b), "b");  // visible
  close_tab_view(fw::Webview(app, b), "nope");
  mock->drain();
  // Neither the visible tab nor an unknown id was closed. Closing the hidden tab "a" then removes
  // its record and its view.
  EXPECT_EQ(records().size(), 2u);
  close_tab_view(fw::Webview(app, b), "a");
  mock->drain();
  EXPECT_FALSE(record(first));
  EXPECT_FALSE(mock->webview(first));
}

TEST_F(TabViewsTest, LabelsNumberAcrossWindowsAndDestroyForgetsOneWindow) {
  // The tab counter is shared across windows. After tabs 1 to 3 in window-1, the new window's
  // first view is tab-4. Closing window-1 drops all three of its records.
  ASSERT_TRUE(show(first, "b"));
  ASSERT_TRUE(show(first, "c"));
  auto other = open_window();
  EXPECT_EQ(views_of(other), std::vector<std::string>{"window-2-tab-4"});
  mock->close_window_by_user(window);
  mock->drain();
  auto left = records();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.front().label, "window-2-tab-4");
}

struct ShowErrorCase {
  const char* name;
  std::optional<std::string> base;  // none: not answered
  std::string address;
  std::string error;
};

class TabViewShowErrorTest : public ShellTest,
                             public ::testing::WithParamInterface<ShowErrorCase> {};

TEST_P(TabViewShowErrorTest, RefusesAndChangesNothing) {
  auto label = open_window();
  auto view = views_of(label).front();
  if (GetParam().base) answer(*GetParam().base);
  // The state is captured first so that the created counter can be compared afterwards; an
  // unchanged counter shows that no view was made.
  auto before = app.state<TabViews>().copy();
  auto result = tab_view_show(fw::Webview(app, view), "t", GetParam().address, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, GetParam().error);
  EXPECT_EQ(views_of(label).size(), 1u);
  EXPECT_EQ(app.state<TabViews>().copy().created, before.created);
}

// Parse errors come back prefixed with the address. A well-formed address whose port or scheme
// differs from the base is refused as not a server page.
INSTANTIATE_TEST_SUITE_P(
    Errors, TabViewShowErrorTest,
    ::testing::Values(ShowErrorCase{"not_answered", std::nullopt, "http://127.0.0.1:4000/x",
                                    "the server has not answered yet"},
                      ShowErrorCase{"relative", "http://127.0.0.1:4000/", "/x",
                                    "/x: relative URL without a base"},
                      ShowErrorCase{"bad_port", "http://127.0.0.1:4000/", "http://127.0.0.1:99999/",
                                    "http://127.0.0.1:99999/: invalid port number"},
                      ShowErrorCase{"other_port", "http://127.0.0.1:4000/",
                                    "http://127.0.0.1:4001/x",
                                    "only the server's pages show as tabs"},
                      ShowErrorCase{"other_scheme", "http://127.0.0.1:4000/",
                                    "https://127.0.0.1:4000/x",
                                    "only the server's pages show as tabs"}),
    CaseName());

TEST_F(ShellTest, TabViewShowAfterAFailureIsNotAnswered) {
  auto view = views_of(open_window()).front();
  // A failed server outcome is reported in the same way as a server that has not answered.
  fail_server("down");
  auto result = tab_view_show(fw::Webview(app, view), "t", "http://127.0.0.1:4000/x", false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "the server has not answered yet");
}

TEST_F(ShellTest, TabViewShowInASingleViewWindowHidesItsOwnView) {
  env.set("VELUN_TAB_VIEWS", "0");
  answer("http://127.0.0.1:4000/");
  auto label = open_window();
  // With VELUN_TAB_VIEWS set to 0, the only view shares the window's label. tab_view_show still
  // adds a second view and hides that first one.
  ASSERT_TRUE(tab_view_show(fw::Webview(app, label), "b", "http://127.0.0.1:4000/b", false));
  auto views = views_of(label);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_FALSE(mock->webview(label)->visible);
  EXPECT_TRUE(mock->webview(views.back())->visible);
}

TEST(TabViewsSwitch, OnlyZeroTurnsThemOff) {
  ScopedEnv env;
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"", true}, {"1", true}, {"00", true}, {"0 ", true}, {"0", false}};
  for (const auto& [value, enabled] : cases) {
    env.set("VELUN_TAB_VIEWS", value);
    EXPECT_EQ(tab_views_enabled(), enabled) << value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace velun::testing
