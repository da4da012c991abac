/*
 * Opens and raises the main windows. Each window's number comes from a counter shared in the
 * Windows state. In single-view mode the window is created with one web view that shares its
 * label; with tab views on, the window opens empty and then gets its first tab view. The start
 * address is the given one, else the server's base address once the server has answered, else the
 * embedded index page. The posted tasks run these steps later on the main thread, and full-screen
 * changes reach every page by script.
 */
#include "windows/open_window.hpp"

#include <memory>

#include "base/report.hpp"
#include "state/windows_state.hpp"
#include "tab_views/tab_views.hpp"
#include "webviews/handlers.hpp"
#include "windows/pickers.hpp"
#include "windows/server_outcome.hpp"

namespace velun {

namespace {

// Appends the error text straight after the prefix, so callers pass a prefix that ends in ": ".
void report(std::string_view what, const Error& error) {
  std::string text(what);
  text += error.text;
  report_error(text);
}

// With behind set, the window opens without focus and stays at the bottom of the stack instead of
// coming forward.
fw::WindowOptions main_window_options(std::string label, bool behind) {
  fw::WindowOptions options;
  options.label = std::move(label);
  options.title = "velun";
  options.inner_size = {kWindowWidth, kWindowHeight};
  options.min_inner_size = fw::LogicalSize{kWindowMinWidth, kWindowMinHeight};
  options.focused = !behind;
  options.always_on_bottom = behind;
  options.transparent_titlebar = true;
  options.hidden_title = true;
  options.full_size_content = true;
  return options;
}

// The view takes the window's label, which is how webview_window_by_label and the page lookup
// after creation find it.
fw::WebviewOptions single_view_options(const fw::AppHandle& app, const fw::Label& label,
                                       fw::WebviewUrl address, std::optional<std::string> action,
                                       bool focused) {
  fw::WebviewOptions options;
  options.label = label;
  options.url = std::move(address);
  options.user_agent = std::string(kUserAgent);
  options.focused = focused;
  options.drag_drop_handling = false;
  options.zoom_hotkeys = true;
  options.on_navigation = navigation_filter(app);
  options.on_new_window = window_new_window_handler(app, label);
  // The pending action is shared with the page-load closure, so it lives past this options object
  // and can be handed out on a later load.
  auto pending = std::make_shared<PendingAction>();
  pending->action = std::move(action);
  options.on_page_load = [pending](const fw::Webview& webview, fw::PageLoad event) {
    on_window_page_load(pending, webview, event);
  };
  options.on_title_change = on_window_title_change;
  return options;
}

// Looks the window up again by label, so a notification that arrives after the window is gone does
// nothing.
void on_full_screen_notification(const fw::Window& window, bool entering) {
  if (auto current = window.app().window(window.label()))
    apply_full_screen_state(*current, entering);
}

}  // namespace

void open_app_window(const fw::AppHandle& app, std::optional<std::string> address,
                     std::optional<std::string> action) {
  // The increment and the read happen under one lock, so two calls never get the same label, even
  // from different threads.
  auto [number, server] = app.state<Windows>().with([](WindowsData& data) {
    data.opened += 1;
    return std::pair{data.opened, data.server};
  });
  std::string label = "window-" + std::to_string(number);

  // Any server state other than Answered (Failed, or not known yet) keeps the embedded page;
  // apply_server_outcome later moves that page or reports the failure to it.
  fw::WebviewUrl start = fw::WebviewUrl::embedded("index.html");
  if (address) {
    start = fw::WebviewUrl::external(std::move(*address));
  } else if (const auto* answered = std::get_if<Answered>(&server)) {
    start = fw::WebviewUrl::external(answered->base.href());
  }

  bool behind = behind_mode();
  auto window_options = main_window_options(label, behind);
  std::optional<fw::Window> window;
  std::optional<fw::Webview> page;
  bool single_view = !tab_views_enabled();
  if (single_view) {
    auto view_options = single_view_options(app, label, std::move(start), std::move(action),
                                            window_options.focused);
    auto created = app.create_window(std::move(window_options), std::move(view_options));
    if (!created) return report("could not open a window: ", created.error());
    window = *created;
    // The view was created under the window's label, so the handle is rebuilt from that label
    // rather than taken from create_window.
    page = fw::Webview(app, label);
  } else {
    auto created = app.create_window(std::move(window_options));
    if (!created) return report("could not open a window: ", created.error());
    window = *created;
    auto first = open_first_tab_view(*window, start, std::move(action));
    if (!first) return report("could not open a page in the window: ", first.error());
    page = *first;
  }

  // The server outcome was already applied before this window existed, so its page is told of the
  // failure here instead.
  if (const auto* failed = std::get_if<Failed>(&server)) report_page_failure(*page, failed->text);
  install_window_toolbar(*window);
  // A behind window is only ordered to the front, never focused; occlusion detection is turned off
  // only on a single view.
  if (behind) {
    (void)window->order_front();
    if (single_view) (void)page->disable_occlusion_detection();
  } else {
    (void)window->focus();
  }
}

// Reopens the last remembered conversation, if there is one, and hands the menu action to the new
// window's first page.
void open_window_for_action(const fw::AppHandle& app, const std::string& action) {
  auto remembered =
      app.state<Windows>().with([](const WindowsData& data) { return data.last_closed; });
  std::optional<std::string> address;
  if (remembered) address = remembered->href();
  open_app_window(app, std::move(address), action);
}

// Reuses the target window if there is one, unminimizing and showing it; otherwise it opens a
// fresh window at the start address.
void raise_app_window(const fw::AppHandle& app) {
  auto window = target_window(app);
  if (!window) return open_app_window(app, std::nullopt, std::nullopt);
  (void)window->unminimize();
  (void)window->show();
  if (!behind_mode()) (void)window->focus();
}

void order_windows_front(const fw::AppHandle& app) {
  for (const auto& window : app.windows()) (void)window.order_front();
}

void install_window_toolbar(const fw::Window& window) {
  // Linux has no toolbar to add; what remains is telling the pages about full screen. Off the
  // main thread the framework refuses the observer, as a window opened there gets none.
  if (!window.app().on_main_thread()) return;
  (void)window.observe_full_screen(on_full_screen_notification);
}

// Every web view of the window, tabs included, gets the same call; the && guard makes pages
// without the hook ignore it.
void apply_full_screen_state(const fw::Window& window, bool entering) {
  std::string script = "window.velunFullScreen && window.velunFullScreen(";
  script += entering ? "true" : "false";
  script += ")";
  for (const auto& webview : window.webviews()) (void)webview.eval(script);
}

// The handle is captured by value so the task can still run after this call returns; the result is
// whether the post succeeded.
bool post_raise_app_window_task(const fw::AppHandle& app) {
  return app.post([app] { raise_app_window(app); });
}

bool post_open_app_window_task(const fw::AppHandle& app, std::string address) {
  return app.post(
      [app, address = std::move(address)] { open_app_window(app, address, std::nullopt); });
}

}  // namespace velun
