/*
 * Tests opening and finding main windows. This covers label numbering, the single-view or tabbed
 * shape chosen by VELUN_TAB_VIEWS, window options, the address taken from the server state, and
 * behind mode from VELUN_APP_BEHIND. It also covers raise and open tasks posted from other
 * threads, the target and focused window pickers, remembering the last closed conversation page,
 * the full-screen hook, and the queued close command. The environment is read at each open, as the
 * test that changes VELUN_TAB_VIEWS between two opens shows, so tests set variables before calling
 * open_window. Work posted to the main thread runs only when the mock is drained.
 */
#include <algorithm>
#include <atomic>
#include <thread>

#include "shell_fixture.hpp"
#include "webviews/single_view.hpp"
#include "windows/pickers.hpp"

namespace velun::testing {
namespace {

using ::velun::testing::PrintTo;

// Compares a whole request or script with item; it does not search for substrings.
bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

using WindowsTest = ShellTest;

TEST_F(WindowsTest, LabelsCountUpAndAFailedWindowUsesItsNumber) {
  EXPECT_EQ(open_window(), "window-1");
  // A window that already holds the next label makes the framework refuse the new one.
  ASSERT_TRUE(app.create_window(plain_window("window-2")).has_value());
  // The failed open still uses up number 2. The helper returns an empty label when no window was
  // added, and the next open gets window-3.
  EXPECT_EQ(open_window(), "");
  EXPECT_EQ(open_window(), "window-3");
}

struct ShapeCase {
  const char* name;
  std::optional<std::string> tab_views;
  bool single_view;
};

class WindowShapeTest : public ShellTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(WindowShapeTest, TabViewsSwitchChoosesTheShape) {
  env.set("VELUN_TAB_VIEWS", GetParam().tab_views);
  auto label = open_window();
  ASSERT_EQ(label, "window-1");
  // A single-view window's only view carries the window's own label. A tabbed window's view
  // carries the label with "-tab-1" added.
  if (GetParam().single_view) {
    EXPECT_EQ(views_of(label), std::vector<std::string>{"window-1"});
  } else {
    EXPECT_EQ(views_of(label), std::vector<std::string>{"window-1-tab-1"});
  }
  auto view = mock->webview(views_of(label).front());
  ASSERT_TRUE(view);
  // No answer has arrived yet, so the view opens on the start page.
  EXPECT_EQ(view->url, kStartPage);
  EXPECT_EQ(view->options.user_agent, std::string(kUserAgent));
}

// Of the values tried, only "0" gives the single-view shape.
INSTANTIATE_TEST_SUITE_P(Switch, WindowShapeTest,
                         ::testing::Values(ShapeCase{"unset", std::nullopt, false},
                                           ShapeCase{"empty", "", false},
                                           ShapeCase{"one", "1", false},
                                           ShapeCase{"double_zero", "00", false},
                                           ShapeCase{"zero", "0", true}),
                         CaseName());

TEST_F(WindowsTest, MainWindowOptions) {
  auto window = mock->window(open_window());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->options.title, "velun");
  EXPECT_EQ(window->options.inner_size.width, 1280);
  EXPECT_EQ(window->options.inner_size.height, 860);
  ASSERT_TRUE(window->options.min_inner_size);
  EXPECT_EQ(window->options.min_inner_size->width, 640);
  EXPECT_EQ(window->options.min_inner_size->height, 480);
  EXPECT_TRUE(window->options.focused);
  EXPECT_FALSE(window->options.always_on_bottom);
  EXPECT_TRUE(window->options.transparent_titlebar && window->options.hidden_title &&
              window->options.full_size_content);
  // In normal mode the new window is also sent a Focus request.
  EXPECT_TRUE(contains(mock->requests_of("window-1"), "Focus"));
}

TEST_F(WindowsTest, AddressFollowsTheServerOutcome) {
  auto first = open_window();
  EXPECT_EQ(mock->webview(views_of(first).front())->url, kStartPage);

  // The address follows the server state at each open: the start page before an answer, the base
  // after it, and the start page again after a failure. The failure text is injected escaped as a
  // JSON string.
  answer("http://127.0.0.1:4000/");
  auto second = open_window();
  EXPECT_EQ(mock->webview(views_of(second).front())->url, "http://127.0.0.1:4000/");

  fail_server("no \"server\"\nhere");
  auto third = open_window();
  auto page = views_of(third).front();
  EXPECT_EQ(mock->webview(page)->url, kStartPage);
  EXPECT_TRUE(contains(mock->scripts_of(page),
                       R"(window.velunFailed && window.velunFailed("no \"server\"\nhere"))"));
}

TEST_F(WindowsTest, ExplicitAddressStillGetsTheFailureHook) {
  fail_server("down");
  // An explicit address is loaded as given even after a failure, and the failure hook is still
  // added to the page's scripts.
  auto label = open_window("http://127.0.0.1:4000/d/x");
  auto page = views_of(label).front();
  EXPECT_EQ(mock->webview(page)->url, "http://127.0.0.1:4000/d/x");
  EXPECT_TRUE(
      contains(mock->scripts_of(page), R"(window.velunFailed && window.velunFailed("down"))"));
}

TEST_F(WindowsTest, BehindModeOpensUnfocusedOnBottomAndOrdersFront) {
  // Behind mode opens the window unfocused and always on bottom. It is sent OrderFront but no
  // Focus, and occlusion detection is off for its view.
  env.set("VELUN_APP_BEHIND", "1");
  env.set("VELUN_TAB_VIEWS", "0");
  auto label = open_window();
  auto window = mock->window(label);
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->options.focused);
  EXPECT_TRUE(window->options.always_on_bottom);
  auto requests = mock->requests_of(label);
  EXPECT_TRUE(contains(requests, "OrderFront"));
  EXPECT_FALSE(contains(requests, "Focus"));
  EXPECT_FALSE(mock->webview(label)->occlusion_detection);

  mock->clear_requests();
  raise_app_window(app);
  // In behind mode the raise sends Unminimize and Show but leaves out Focus.
  EXPECT_EQ(mock->requests_of(label), (std::vector<std::string>{"Unminimize", "Show"}));
}

TEST_F(WindowsTest, BehindModeTabViewsHaveOcclusionDetectionOff) {
  env.set("VELUN_APP_BEHIND", "0");  // any non-empty value counts
  auto label = open_window();
  auto tab = views_of(label).front();
  EXPECT_FALSE(mock->webview(tab)->occlusion_detection);
  // The tab view receives a Hide request with a Show somewhere after it.
  auto requests = mock->requests_of(tab);
  auto hide = std::ranges::find(requests, "Hide");
  ASSERT_NE(hide, requests.end());
  EXPECT_NE(std::find(hide, requests.end(), "Show"), requests.end());
}

TEST_F(WindowsTest, EmptyBehindValueIsNormalMode) {
  // An empty value counts as unset, so the window opens focused and a raise includes Focus.
  env.set("VELUN_APP_BEHIND", "");
  auto label = open_window();
  EXPECT_TRUE(mock->window(label)->options.focused);
  mock->clear_requests();
  raise_app_window(app);
  EXPECT_EQ(mock->requests_of(label), (std::vector<std::string>{"Unminimize", "Show", "Focus"}));
}

TEST_F(WindowsTest, RaiseWithoutWindowOpensOne) {
  // With no window open, a raise opens window-1.
  raise_app_window(app);
  EXPECT_EQ(mock->window_labels(), std::vector<std::string>{"window-1"});
}

TEST_F(WindowsTest, RaiseTaskFromAnotherThreadRunsOnTheMainThread) {
  auto first = open_window();
  mock->clear_requests();
  // Each task is posted from another thread and only runs on the main thread during drain. The
  // second task opens window-2 on the given address.
  std::thread([&] { EXPECT_TRUE(post_raise_app_window_task(app)); }).join();
  mock->drain();
  EXPECT_EQ(mock->requests_of(first), (std::vector<std::string>{"Unminimize", "Show", "Focus"}));
  std::thread([&] {
    EXPECT_TRUE(post_open_app_window_task(app, "http://127.0.0.1:4000/x"));
  }).join();
  mock->drain();
  EXPECT_EQ(mock->webview(views_of("window-2").front())->url, "http://127.0.0.1:4000/x");
}

TEST_F(WindowsTest, TargetWindowPrefersLastFocusedAndSkipsTheUpdateWindow) {
  // There is no target when no window is open, and the plain "update" window is not picked.
  EXPECT_FALSE(target_window(app));
  ASSERT_TRUE(app.create_window(plain_window("update")).has_value());
  EXPECT_FALSE(target_window(app)) << "the update window is never a target";

  auto one = open_window();
  auto two = open_window();
  mock->focus_window(two);
  mock->focus_window("update");  // leaves the last focused window as it was
  // The last focused main window is preferred. When it closes the target falls back to the
  // remaining window, and to none once all are closed.
  EXPECT_EQ(target_window(app)->label(), two);

  mock->close_window_by_user(two);
  mock->drain();
  EXPECT_EQ(target_window(app)->label(), one);
  mock->close_window_by_user(one);
  mock->drain();
  EXPECT_FALSE(target_window(app));
}

TEST_F(WindowsTest, FocusedWindowIsTheKeyWindow) {
  open_window();
  auto two = open_window();
  mock->focus_window(two);
  ASSERT_TRUE(focused_window(app));
  // The window given focus last is reported as focused.
  EXPECT_EQ(focused_window(app)->label(), two);
}

TEST_F(WindowsTest, WebviewWindowByLabelFindsOnlySingleViewWindows) {
  auto tabbed = open_window();
  // A tabbed window is found neither by its own label nor by its tab view's label.
  EXPECT_FALSE(webview_window_by_label(app, tabbed));
  EXPECT_FALSE(webview_window_by_label(app, tabbed + "-tab-1"));
  env.set("VELUN_TAB_VIEWS", "0");
  auto single = open_window();
  auto found = webview_window_by_label(app, single);
  ASSERT_TRUE(found);
  // For a single-view window both halves of the returned pair carry the same label.
  EXPECT_EQ(found->first.label(), single);
  EXPECT_EQ(found->second.label(), single);
}

struct CloseCase {
  const char* name;
  std::optional<std::string> address;  // none: the address cannot be read
  bool remembered;
};

class CloseRequestedTest : public ShellTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseRequestedTest, RemembersOnlyConversationPages) {
  const url::Url earlier = *url::Url::parse("http://127.0.0.1:4000/d/earlier");
  // A last_closed address is set in advance so that cases which remember nothing can be seen to
  // leave it untouched.
  app.state<Windows>().with([&](WindowsData& data) { data.last_closed = earlier; });
  auto label = open_window();
  auto page = views_of(label).front();
  if (GetParam().address) {
    load(page, *GetParam().address);
  } else {
    (void)fw::Webview(app, page).close();  // the window is left without a readable page
  }
  // The close request is passed straight to the handler, so last_closed can be read without
  // draining.
  on_window_event(fw::Window(app, label), fw::CloseRequested{});
  auto kept = app.state<Windows>().with([](const WindowsData& data) { return data.last_closed; });
  ASSERT_TRUE(kept);
  if (GetParam().remembered) {
    EXPECT_EQ(kept->href(), *GetParam().address);
  } else {
    EXPECT_EQ(*kept, earlier);
  }
}

// An address is remembered when its path is under /d/ with something after it, whatever its host
// or scheme over http. A bare /d, /dx/, a file address, the start page and an unreadable page all
// leave the earlier value in place.
INSTANTIATE_TEST_SUITE_P(Addresses, CloseRequestedTest,
                         ::testing::Values(CloseCase{"conversation",
                                                     "http://127.0.0.1:4000/d/abc?x=1#top", true},
                                           CloseCase{"https", "https://example.com/d/", true},
                                           CloseCase{"bare_d", "http://127.0.0.1:4000/d", false},
                                           CloseCase{"dx", "http://127.0.0.1:4000/dx/abc", false},
                                           CloseCase{"file", "file:///d/x", false},
                                           CloseCase{"start_page", std::string(kStartPage), false},
                                           CloseCase{"unreadable", std::nullopt, false}),
                         CaseName());

TEST_F(WindowsTest, NewConversationWithoutWindowReopensTheRememberedPage) {
  answer("http://127.0.0.1:4000/");
  auto label = open_window();
  auto page = views_of(label).front();
  load(page, "http://127.0.0.1:4000/d/abc?q=1#m");
  mock->close_window_by_user(label);
  mock->drain();
  ASSERT_TRUE(mock->window_labels().empty());

  // With no window open, the menu item opens window-2 on the remembered page, keeping its query
  // and fragment.
  mock->menu_click("new-conversation");
  mock->drain();
  ASSERT_EQ(mock->window_labels(), std::vector<std::string>{"window-2"});
  auto reopened = views_of("window-2").front();
  EXPECT_EQ(mock->webview(reopened)->url, "http://127.0.0.1:4000/d/abc?q=1#m");
  // After a simulated load, the page's scripts include the menu hook naming the clicked item.
  mock->start_load(reopened);
  mock->finish_load(reopened);
  EXPECT_TRUE(contains(mock->scripts_of(reopened),
                       R"(window.velunMenu && window.velunMenu("new-conversation"))"));
}

TEST_F(WindowsTest, FullScreenCallsTheHookInEveryWebViewOfTheWindow) {
  answer("http://127.0.0.1:4000/");
  auto label = open_window();
  auto first = views_of(label).front();
  // A second tab is added so that the check below also covers a hidden view.
  ASSERT_TRUE(tab_view_show(fw::Webview(app, first), "b", "http://127.0.0.1:4000/b", false));
  auto views = views_of(label);
  ASSERT_EQ(views.size(), 2u);
  // Entering and leaving full screen each call the hook with true or false in every view of the
  // window.
  mock->set_fullscreen(label, true);
  for (const auto& view : views) {
    EXPECT_TRUE(
        contains(mock->scripts_of(view), "window.velunFullScreen && window.velunFullScreen(true)"))
        << view;
  }
  mock->set_fullscreen(label, false);
  for (const auto& view : views) {
    EXPECT_TRUE(
        contains(mock->scripts_of(view), "window.velunFullScreen && window.velunFullScreen(false)"))
        << view;
  }
}

TEST_F(WindowsTest, WindowOpenedOffTheMainThreadGetsNoFullScreenObserver) {
  std::atomic<bool> done = false;
  std::thread opener([&] {
    // The window is opened from a worker thread while the main thread drains until the open
    // returns.
    open_app_window(app, std::nullopt, std::nullopt);
    done = true;
  });
  EXPECT_TRUE(mock->drain_until([&] { return done.load(); }));
  opener.join();
  mock->drain();
  ASSERT_EQ(views_of("window-1").size(), 1u);
  auto view = views_of("window-1").front();
  mock->set_fullscreen("window-1", true);
  // Full screen is turned on after the window opened off the main thread, and its view gets no
  // full-screen hook script.
  EXPECT_FALSE(
      contains(mock->scripts_of(view), "window.velunFullScreen && window.velunFullScreen(true)"));
}

TEST_F(WindowsTest, CloseWindowCommandQueuesTheClose) {
  auto label = open_window();
  // The close is queued, so the window still exists until drain runs it.
  close_calling_window(fw::Webview(app, views_of(label).front()));
  EXPECT_TRUE(mock->window(label)) << "the close is queued, not handled inline";
  mock->drain();
  EXPECT_FALSE(mock->window(label));
}

}  // namespace
}  // namespace velun::testing
