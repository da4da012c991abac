/*
 * Tests the application menu the shell builds and what each item does when clicked, using the
 * ShellTest mock to inspect menus, windows, views, injected scripts and the requests sent to
 * views. Structure tests check submenu order and sizes, own items with their shortcuts, and
 * predefined roles. Behaviour tests click items and check which window and view get a hook script
 * and whether it runs with the user's press. They also check when an item navigates, reloads,
 * closes or focuses instead.
 */
#include <algorithm>
#include <set>

#include "shell_fixture.hpp"
#include "webviews/handlers.hpp"

namespace velun::testing {
namespace {

using ::velun::testing::PrintTo;

using fw::OwnItem;
using fw::PredefinedItem;
using fw::PredefinedRole;

// The expected Close Tab script for a server page: the page's menu hook may take the action, and
// otherwise the bridge closes the window.
const std::string kCloseTabScript =
    R"(window.velunMenu?.("close-tab") === true || window.__VELUN_BRIDGE__?.invoke("close_window"))";
// The expected Settings script: the page's hook when it has one, otherwise navigation to
// /settings.
const std::string kSettingsScript =
    R"(window.velunMenu ? window.velunMenu("settings") : location.assign("/settings"))";

bool has(const std::vector<std::string>& list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

TEST_F(ShellTest, MenuHasSixSubmenusInOrder) {
  auto menu = mock->menu();
  ASSERT_TRUE(menu);
  std::vector<std::pair<std::string, std::size_t>> shape;
  for (const auto& submenu : menu->submenus)
    shape.emplace_back(submenu.title, submenu.items.size());
  EXPECT_EQ(shape,
            (std::vector<std::pair<std::string, std::size_t>>{
                {"velun", 12}, {"File", 8}, {"Edit", 7}, {"View", 3}, {"Window", 5}, {"Help", 1}}));
  for (const auto& submenu : menu->submenus) {
    EXPECT_TRUE(submenu.enabled);
    // Only the Window submenu carries an id, fw::kWindowMenuId.
    EXPECT_EQ(submenu.id, submenu.title == "Window" ? std::optional<std::string>(fw::kWindowMenuId)
                                                    : std::nullopt);
  }
}

TEST_F(ShellTest, MenuOwnItemsTextsAndShortcuts) {
  struct Expected {
    std::string submenu, id, text;
    std::optional<std::string> accelerator;
  };
  const std::vector<Expected> expected{
      {"velun", "updates", "Check for Updates\u2026", std::nullopt},
      {"velun", "settings", "Settings\u2026", "CmdOrCtrl+,"},
      {"File", "new-conversation", "New Conversation", "CmdOrCtrl+N"},
      {"File", "new-window", "New Window", "CmdOrCtrl+Shift+N"},
      {"File", "open-folder", "Open Folder\u2026", "CmdOrCtrl+O"},
      {"File", "find", "Search\u2026", "CmdOrCtrl+K"},
      {"File", "close", "Close Tab", "CmdOrCtrl+W"},
      {"File", "close-window", "Close Window", "CmdOrCtrl+Shift+W"},
      {"View", "reload", "Reload", "CmdOrCtrl+R"},
      {"Window", "next-tab", "Show Next Tab", "Ctrl+Tab"},
      {"Window", "previous-tab", "Show Previous Tab", "Ctrl+Shift+Tab"},
      {"Help", "tour", "Take the Tour", std::nullopt},
  };
  // Own items are collected in menu order and compared position by position, so the table's order
  // matters. Predefined ids must be unique and must not reuse any own item's id.
  std::vector<Expected> found;
  std::set<std::string> predefined_ids;
  auto menu = mock->menu();
  ASSERT_TRUE(menu);
  for (const auto& submenu : menu->submenus) {
    for (const auto& item : submenu.items) {
      if (const auto* own = std::get_if<OwnItem>(&item)) {
        EXPECT_TRUE(own->enabled);
        if (own->accelerator) {
          EXPECT_TRUE(fw::parse_accelerator(*own->accelerator)) << *own->accelerator;
        }
        found.push_back({submenu.title, own->id, own->text, own->accelerator});
      } else {
        EXPECT_TRUE(predefined_ids.insert(std::get<PredefinedItem>(item).id).second);
      }
    }
  }
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].submenu, expected[i].submenu) << i;
    EXPECT_EQ(found[i].id, expected[i].id) << i;
    EXPECT_EQ(found[i].text, expected[i].text) << i;
    EXPECT_EQ(found[i].accelerator, expected[i].accelerator) << i;
  }
  for (const auto& e : expected) EXPECT_FALSE(predefined_ids.contains(e.id)) << e.id;
}

TEST_F(ShellTest, MenuPredefinedItems) {
  std::vector<std::pair<PredefinedRole, std::optional<std::string>>> roles;
  std::optional<fw::AboutMetadata> about;
  auto menu = mock->menu();
  ASSERT_TRUE(menu);
  for (const auto& submenu : menu->submenus) {
    for (const auto& item : submenu.items) {
      if (const auto* predefined = std::get_if<PredefinedItem>(&item)) {
        roles.emplace_back(predefined->role, predefined->text);
        if (predefined->about) about = predefined->about;
      }
    }
  }
  using R = PredefinedRole;
  // Predefined roles in menu order across all submenus; only About, Hide and Quit carry their own
  // text.
  const std::vector<std::pair<PredefinedRole, std::optional<std::string>>> expected{
      {R::About, "About velun"},
      {R::Separator, {}},
      {R::Separator, {}},
      {R::Services, {}},
      {R::Separator, {}},
      {R::Hide, "Hide velun"},
      {R::HideOthers, {}},
      {R::ShowAll, {}},
      {R::Separator, {}},
      {R::Quit, "Quit velun"},
      {R::Separator, {}},
      {R::Separator, {}},
      {R::Undo, {}},
      {R::Redo, {}},
      {R::Separator, {}},
      {R::Cut, {}},
      {R::Copy, {}},
      {R::Paste, {}},
      {R::SelectAll, {}},
      {R::Separator, {}},
      {R::ToggleFullScreen, {}},
      {R::Minimize, {}},
      {R::Zoom, {}},
      {R::Separator, {}}};
  EXPECT_EQ(roles, expected);
  ASSERT_TRUE(about);
  EXPECT_EQ(about->name, "velun");
  EXPECT_EQ(about->version, "0.7.1");
  // The about metadata has only a name and a version; every other field stays unset.
  EXPECT_FALSE(about->copyright);
  EXPECT_FALSE(about->short_version || about->authors || about->comments || about->license ||
               about->website || about->website_label || about->credits);
}

class MenuTest : public ShellTest {
 protected:
  // Every click is drained before a test checks windows, scripts or requests.
  void click(const std::string& id) {
    mock->menu_click(id);
    mock->drain();
  }
  std::vector<std::string> scripts(const std::string& webview) { return mock->scripts_of(webview); }
};

TEST_F(MenuTest, WithoutWindowsOnlyOpeningActionsDoSomething) {
  // No server has answered, so even settings and tour do nothing here. Ids match exactly, so an
  // unknown id, a wrong case or a trailing space is ignored.
  for (auto id : {"find", "next-tab", "previous-tab", "reload", "close", "close-window", "settings",
                  "tour", "quit", "__predefined_1", "Find", "find "}) {
    click(id);
    EXPECT_TRUE(mock->window_labels().empty()) << id;
  }
  EXPECT_TRUE(mock->requests().empty());

  click("new-window");
  EXPECT_EQ(mock->window_labels(), std::vector<std::string>{"window-1"});
  click("open-folder");
  ASSERT_EQ(mock->window_labels().size(), 1u) << "a window exists now: the hook goes to its page";
}

TEST_F(MenuTest, OpenFolderWithoutWindowKeepsTheActionForTheServerPage) {
  // With no window, open-folder opens one, and its hook script is injected once the view loads a
  // server page.
  click("open-folder");
  ASSERT_EQ(mock->window_labels(), std::vector<std::string>{"window-1"});
  auto view = views_of("window-1").front();
  load(view, "http://127.0.0.1:4000/");
  EXPECT_TRUE(has(scripts(view), R"(window.velunMenu && window.velunMenu("open-folder"))"));
}

TEST_F(MenuTest, SettingsAndTourWithoutWindowOpenTheServerPage) {
  // The answered address's query survives when settings and tour open pages: /settings?k=1 and
  // /welcome?k=1. Labels keep counting, so the next window is window-2 even after window-1 closed.
  answer("http://127.0.0.1:4000/?k=1");
  click("settings");
  ASSERT_EQ(mock->window_labels(), std::vector<std::string>{"window-1"});
  EXPECT_EQ(mock->webview(views_of("window-1").front())->url, "http://127.0.0.1:4000/settings?k=1");
  mock->close_window_by_user("window-1");
  click("tour");
  ASSERT_EQ(mock->window_labels(), std::vector<std::string>{"window-2"});
  EXPECT_EQ(mock->webview(views_of("window-2").front())->url, "http://127.0.0.1:4000/welcome?k=1");
}

TEST_F(MenuTest, HookActionsGoToTheLastFocusedWindowsActiveView) {
  answer("http://127.0.0.1:4000/");
  auto one = open_window();
  auto two = open_window();
  auto first = views_of(one).front();
  // The shown tab becomes window one's active view. Focusing one, two, one leaves window one last
  // focused, so each hook reaches that tab and not the first view, and no window opens.
  ASSERT_TRUE(tab_view_show(fw::Webview(app, first), "b", "http://127.0.0.1:4000/b", false));
  auto shown = views_of(one).back();
  mock->focus_window(one);
  mock->focus_window(two);
  mock->focus_window(one);
  for (auto id : {"find", "next-tab", "previous-tab", "new-conversation", "open-folder"}) {
    click(id);
    EXPECT_TRUE(has(scripts(shown), menu_hook_script(id))) << id;
    EXPECT_FALSE(has(scripts(first), menu_hook_script(id))) << id;
  }
  EXPECT_EQ(mock->window_labels().size(), 2u);
}

// A menu item's hook runs with the user's press only in the server's own pages: another site's
// page gets the call, never the press.
struct HookPressCase {
  const char* name;
  std::string page;
  bool with_press;
};

class HookPressTest : public MenuTest, public ::testing::WithParamInterface<HookPressCase> {};

TEST_P(HookPressTest, OnlyServerPagesGetTheUsersPress) {
  // A page counts as the server's when its host and port match an answered address, with localhost
  // matching 127.0.0.1. Server pages get EvalWithPress, while other pages get plain Eval.
  answer("http://127.0.0.1:4000/", "http://velun-host.test:4000/");
  auto window = open_window();
  auto view = views_of(window).front();
  load(view, GetParam().page);
  mock->focus_window(window);
  for (const char* id : {"find", "next-tab", "new-conversation", "open-folder"}) {
    SCOPED_TRACE(id);
    // Requests are cleared per item so each check sees only that click's requests.
    mock->clear_requests();
    click(id);
    const auto asked = mock->requests_of(view);
    EXPECT_EQ(has(asked, "EvalWithPress"), GetParam().with_press);
    EXPECT_EQ(has(asked, "Eval"), !GetParam().with_press);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, HookPressTest,
    ::testing::Values(HookPressCase{"server_page", "http://127.0.0.1:4000/d/1", true},
                      HookPressCase{"localhost_on_the_port", "http://localhost:4000/d/1", true},
                      HookPressCase{"second_address", "http://velun-host.test:4000/", true},
                      HookPressCase{"other_port", "http://127.0.0.1:4001/d/1", false},
                      HookPressCase{"other_site", "http://127.0.0.2:4000/", false},
                      HookPressCase{"start_page", std::string(kStartPage), false}),
    CaseName());

TEST_F(MenuTest, ReloadReloadsEveryViewOfTheTargetWindow) {
  answer("http://127.0.0.1:4000/");
  auto one = open_window();
  ASSERT_TRUE(tab_view_show(fw::Webview(app, views_of(one).front()), "b", "http://127.0.0.1:4000/b",
                            false));
  auto other = open_window();
  mock->focus_window(one);
  // Reload acts on the focused window, reloading each of its views once, tabs included, and leaves
  // the other window alone.
  click("reload");
  for (const auto& view : views_of(one)) EXPECT_EQ(mock->webview(view)->reloads, 1) << view;
  EXPECT_EQ(mock->webview(views_of(other).front())->reloads, 0);
}

struct CloseTabCase {
  const char* name;
  std::optional<std::string> server;  // none: not answered
  std::string page;                   // the key window's page address
  bool update_window;
  bool page_handles;  // else the window is closed
};

class CloseTabTest : public MenuTest, public ::testing::WithParamInterface<CloseTabCase> {};

TEST_P(CloseTabTest, PageHandlesItOnlyOnAServerPage) {
  const auto& c = GetParam();
  if (c.server) answer(*c.server);
  std::string window;
  std::string view;
  if (c.update_window) {
    fw::WebviewOptions options;
    options.label = "update";
    options.url = fw::WebviewUrl::external(c.page);
    // The update window is created directly, with a single view sharing its label.
    ASSERT_TRUE(app.create_window(plain_window("update"), options));
    window = view = "update";
  } else {
    window = open_window();
    view = views_of(window).front();
    load(view, c.page);
  }
  mock->focus_window(window);
  // Only a server page gets the close script with the press, and its window stays. In every other
  // row, including an unanswered server and the update window on a server address, the window is
  // closed and no script is injected.
  click("close");
  EXPECT_EQ(has(scripts(view), kCloseTabScript), c.page_handles);
  EXPECT_EQ(has(mock->requests_of(view), "EvalWithPress"), c.page_handles);
  EXPECT_EQ(mock->window(window).has_value(), c.page_handles);
}

INSTANTIATE_TEST_SUITE_P(Pages, CloseTabTest,
                         ::testing::Values(CloseTabCase{"server_page", "http://127.0.0.1:4000/",
                                                        "http://127.0.0.1:4000/d/1", false, true},
                                           CloseTabCase{"start_page", "http://127.0.0.1:4000/",
                                                        std::string(kStartPage), false, false},
                                           CloseTabCase{"other_origin", "http://127.0.0.1:4000/",
                                                        "http://127.0.0.1:4001/d/1", false, false},
                                           CloseTabCase{"not_answered", std::nullopt,
                                                        "http://127.0.0.1:4000/d/1", false, false},
                                           CloseTabCase{"update_window", "http://127.0.0.1:4000/",
                                                        "http://127.0.0.1:4000/update.html", true,
                                                        false}),
                         CaseName());

TEST_F(MenuTest, CloseActionsNeedAKeyWindow) {
  env.set("VELUN_APP_BEHIND", "1");  // windows open without taking focus
  answer("http://127.0.0.1:4000/");
  auto window = open_window();
  ASSERT_FALSE(mock->window(window)->focused);
  // With no key window, close and close-window do nothing, while reload still acts on the last
  // window opened.
  click("close");
  click("close-window");
  EXPECT_TRUE(mock->window(window));
  click("reload");
  EXPECT_EQ(mock->webview(views_of(window).front())->reloads, 1)
      << "reload acts on the last window";
}

TEST_F(MenuTest, CloseWindowClosesTheKeyWindow) {
  auto one = open_window();
  auto two = open_window();
  mock->focus_window(one);
  // Only the focused window closes.
  click("close-window");
  EXPECT_FALSE(mock->window(one));
  EXPECT_TRUE(mock->window(two));
}

struct SettingsCase {
  const char* name;
  std::string page;
  bool script;  // else navigated
};

class SettingsTest : public MenuTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsTest, ScriptOnServerPagesNavigationElsewhereFocusAlways) {
  answer("http://127.0.0.1:4000/");
  auto window = open_window();
  auto view = views_of(window).front();
  load(view, GetParam().page);
  mock->clear_requests();
  // On a server page, settings runs its script with the press and the address stays; elsewhere the
  // view goes to the server's /settings. The window is focused in both cases.
  click("settings");
  EXPECT_EQ(has(scripts(view), kSettingsScript), GetParam().script);
  EXPECT_EQ(has(mock->requests_of(view), "EvalWithPress"), GetParam().script);
  EXPECT_EQ(mock->webview(view)->url,
            GetParam().script ? GetParam().page : "http://127.0.0.1:4000/settings");
  EXPECT_TRUE(has(mock->requests_of(window), "Focus"));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, SettingsTest,
    ::testing::Values(SettingsCase{"server_page", "http://127.0.0.1:4000/d/1", true},
                      SettingsCase{"start_page", std::string(kStartPage), false},
                      SettingsCase{"other_origin", "https://example.com/", false}),
    CaseName());

TEST_F(MenuTest, TourAlwaysNavigates) {
  answer("http://127.0.0.1:4000/");
  auto window = open_window();
  auto view = views_of(window).front();
  load(view, "http://127.0.0.1:4000/d/1");
  mock->clear_requests();
  // Unlike settings, tour navigates to /welcome even on a server page, and it focuses the window.
  click("tour");
  EXPECT_EQ(mock->webview(view)->url, "http://127.0.0.1:4000/welcome");
  EXPECT_TRUE(has(mock->requests_of(window), "Focus"));
}

TEST_F(MenuTest, SettingsAndTourNeedAnAnsweredServer) {
  open_window();
  // After a failed server answer, settings and tour send no request to any view or window, and no
  // window opens.
  fail_server("down");
  mock->clear_requests();
  click("settings");
  click("tour");
  EXPECT_TRUE(mock->requests().empty());
  EXPECT_EQ(mock->window_labels().size(), 1u);
}

}  // namespace
}  // namespace velun::testing
