/*
 * Builds the native menu bar and carries out its items. Each own item's id is routed by
 * on_menu_event in one of several ways: it may be passed to the page's menu hook as a script, fall
 * back to opening a window, or act directly on windows, webviews or the update check. Predefined
 * items get generated ids that must stay apart from the own ids the handler matches. Most actions
 * first look up a target or focused window or webview, and silently do nothing when there is none.
 */
#include "main/app_menu.hpp"

#include "framework/embedded.hpp"
#include "state/server_address.hpp"
#include "tab_views/tab_views.hpp"
#include "updates/update_ops.hpp"
#include "webviews/handlers.hpp"
#include "windows/open_window.hpp"
#include "windows/pickers.hpp"

namespace velun {

namespace {

using fw::OwnItem;
using fw::PredefinedItem;
using fw::PredefinedRole;

// Ids of predefined items: the prefix keeps them apart from the program's own ids.
struct PredefinedIds {
  // Ids are numbered from 1 in the order items are built, as in __predefined_1, __predefined_2; a
  // fresh PredefinedIds per bar keeps them unique within it.
  int next = 0;
  fw::MenuItem operator()(PredefinedRole role, std::optional<std::string> text = std::nullopt) {
    return PredefinedItem{role, std::move(text), std::nullopt,
                          "__predefined_" + std::to_string(++next)};
  }
};

// Every own item gets the same third field, true; only the id, the text and the optional
// accelerator vary.
fw::MenuItem own(std::string id, std::string text, std::optional<std::string> accelerator = {}) {
  return OwnItem{std::move(id), std::move(text), true, std::move(accelerator)};
}

// The page's menu hook gets the first say. If the hook is missing, or returns anything but exactly
// true, the script invokes close_window through the bridge, so a page without the hook closes its
// window.
std::string close_tab_script() {
  std::string script = "window.velunMenu?.(\"close-tab\") === true || window.";
  script += fw::kBridgeGlobal;
  script += "?.invoke(\"close_window\")";
  return script;
}

// With the hook present the page shows settings itself; without it, the page navigates to
// /settings on its own origin.
inline constexpr std::string_view kSettingsScript =
    "window.velunMenu ? window.velunMenu(\"settings\") : location.assign(\"/settings\")";

// Only the path of the server's base URL is replaced; while no base is known, nothing is returned
// and callers drop the action.
std::optional<url::Url> server_page(const fw::AppHandle& app, std::string_view path) {
  auto base = server_base_url(app);
  if (base) base->set_pathname(path);
  return base;
}

// Without a target webview the action is dropped; contrast hook_or_window.
void hook_only(const fw::AppHandle& app, const std::string& id) {
  if (auto webview = target_webview(app)) run_menu_script(*webview, menu_hook_script(id));
}

// When no webview can take the hook, a new window is opened for the action instead.
void hook_or_window(const fw::AppHandle& app, const std::string& id) {
  if (auto webview = target_webview(app)) {
    run_menu_script(*webview, menu_hook_script(id));
  } else {
    open_window_for_action(app, id);
  }
}

void focus_window_of(const fw::Webview& webview) {
  if (auto window = webview.window()) (void)window->focus();
}

// The active tab view is preferred, then the window's first webview.
void close_tab(const fw::AppHandle& app) {
  auto window = focused_window(app);
  if (!window) return;
  auto base = server_base_url(app);
  auto page = active_tab_view(*window);
  if (!page) {
    auto views = window->webviews();
    if (!views.empty()) page = views.front();
  }
  // Only a page on the server's origin, outside the window labelled update, may close just its tab
  // through the script. In every other case, including an unknown base or address, the whole
  // focused window closes.
  if (page && base && window->label() != "update") {
    auto address = page->url();
    if (address && same_origin(address, *base)) {
      run_menu_script(*page, close_tab_script());
      return;
    }
  }
  (void)window->close();
}

// Reloads every webview of the window, not just the visible tab, and ignores each result.
void reload(const fw::AppHandle& app) {
  auto window = target_window(app);
  if (!window) return;
  for (const auto& webview : window->webviews()) (void)webview.reload();
}

// With no target webview, a new window opens at /settings and the function returns before any
// focusing. A page already on the server's origin gets the script so it can show settings in
// place. Any other page is navigated there, and then its window is focused.
void settings(const fw::AppHandle& app) {
  auto target = server_page(app, "/settings");
  if (!target) return;
  auto webview = target_webview(app);
  if (!webview) return open_app_window(app, target->href(), std::nullopt);
  if (same_origin(webview->url(), *target)) {
    run_menu_script(*webview, std::string(kSettingsScript));
  } else {
    (void)webview->navigate(target->href());
  }
  focus_window_of(*webview);
}

// Unlike settings, this always navigates, even a page already on the server's origin.
void tour(const fw::AppHandle& app) {
  auto target = server_page(app, "/welcome");
  if (!target) return;
  auto webview = target_webview(app);
  if (!webview) return open_app_window(app, target->href(), std::nullopt);
  (void)webview->navigate(target->href());
  focus_window_of(*webview);
}

}  // namespace

// PredefinedIds numbers items in construction order, and About is built first, so it gets
// __predefined_1. The braced lists below are built left to right, so inserting or moving a
// predefined item shifts the ids after it.
Result<fw::MenuBar> build_app_menu(const fw::AppHandle& app) {
  PredefinedIds predefined;
  fw::AboutMetadata about;
  about.name = "velun";
  about.version = app.context().package_description.package_version.to_string();
  about.copyright = app.context().app_settings.copyright;
  auto about_item = predefined(PredefinedRole::About, "About velun");
  // The about metadata is set after the item is made, because the functor takes no metadata;
  // std::get holds because predefined always yields a PredefinedItem.
  std::get<PredefinedItem>(about_item).about = std::move(about);

  fw::MenuBar bar;
  bar.submenus.push_back({"velun",
                          true,
                          std::nullopt,
                          {
                              std::move(about_item),
                              own("updates", "Check for Updates…"),
                              predefined(PredefinedRole::Separator),
                              own("settings", "Settings…", "CmdOrCtrl+,"),
                              predefined(PredefinedRole::Separator),
                              predefined(PredefinedRole::Services),
                              predefined(PredefinedRole::Separator),
                              predefined(PredefinedRole::Hide, "Hide velun"),
                              predefined(PredefinedRole::HideOthers),
                              predefined(PredefinedRole::ShowAll),
                              predefined(PredefinedRole::Separator),
                              predefined(PredefinedRole::Quit, "Quit velun"),
                          }});
  bar.submenus.push_back({"File",
                          true,
                          std::nullopt,
                          {
                              own("new-conversation", "New Conversation", "CmdOrCtrl+N"),
                              own("new-window", "New Window", "CmdOrCtrl+Shift+N"),
                              own("open-folder", "Open Folder…", "CmdOrCtrl+O"),
                              predefined(PredefinedRole::Separator),
                              own("find", "Search…", "CmdOrCtrl+K"),
                              predefined(PredefinedRole::Separator),
                              own("close", "Close Tab", "CmdOrCtrl+W"),
                              own("close-window", "Close Window", "CmdOrCtrl+Shift+W"),
                          }});
  bar.submenus.push_back({"Edit",
                          true,
                          std::nullopt,
                          {
                              predefined(PredefinedRole::Undo),
                              predefined(PredefinedRole::Redo),
                              predefined(PredefinedRole::Separator),
                              predefined(PredefinedRole::Cut),
                              predefined(PredefinedRole::Copy),
                              predefined(PredefinedRole::Paste),
                              predefined(PredefinedRole::SelectAll),
                          }});
  bar.submenus.push_back({"View",
                          true,
                          std::nullopt,
                          {
                              own("reload", "Reload", "CmdOrCtrl+R"),
                              predefined(PredefinedRole::Separator),
                              predefined(PredefinedRole::ToggleFullScreen),
                          }});
  // The Window submenu is the only one given an id, fw::kWindowMenuId; the others pass none.
  bar.submenus.push_back({"Window",
                          true,
                          std::string(fw::kWindowMenuId),
                          {
                              predefined(PredefinedRole::Minimize),
                              predefined(PredefinedRole::Zoom),
                              predefined(PredefinedRole::Separator),
                              own("next-tab", "Show Next Tab", "Ctrl+Tab"),
                              own("previous-tab", "Show Previous Tab", "Ctrl+Shift+Tab"),
                          }});
  bar.submenus.push_back({"Help",
                          true,
                          std::nullopt,
                          {
                              own("tour", "Take the Tour"),
                          }});
  return bar;
}

// The ids matched here are those given to own() in build_app_menu. Any other id, including every
// __predefined_ one, is ignored, so renaming an own item needs both places changed.
void on_menu_event(const fw::AppHandle& app, const fw::MenuEvent& event) {
  const std::string& id = event.id;
  // Finding and switching tabs only have meaning inside a page, so these never open a window.
  if (id == "find" || id == "next-tab" || id == "previous-tab") return hook_only(app, id);
  if (id == "new-conversation" || id == "open-folder") return hook_or_window(app, id);
  if (id == "new-window") return open_app_window(app, std::nullopt, std::nullopt);
  if (id == "close-window") {
    if (auto window = focused_window(app)) (void)window->close();
    return;
  }
  if (id == "close") return close_tab(app);
  if (id == "reload") return reload(app);
  if (id == "settings") return settings(app);
  if (id == "tour") return tour(app);
  // The update_check page command passes true in the same way.
  if (id == "updates") return start_update_check(app, true);
}

}  // namespace velun
