/*
 * Opens the single update window, labelled "update", which loads the server's "/update.html" and
 * adds the query "view=whats-new" for the What's new view. When a window with that label exists,
 * it is navigated only if its address differs, then shown and focused instead of being built
 * again. Navigation inside it is limited to http, https, data and about addresses. Every request
 * for a new window is offered to the system and denied, through a callback that holds only a weak
 * app handle.
 */
#include "updates/update_window.hpp"

#include <optional>
#include <string_view>

#include "base/report.hpp"
#include "state/server_address.hpp"
#include "state/windows_state.hpp"
#include "url/url.hpp"
#include "webviews/hand_off.hpp"
#include "webviews/single_view.hpp"

namespace velun {
namespace {

constexpr const char* kUpdateLabel = "update";

fw::WindowOptions update_window_options(bool whats_new_view) {
  fw::WindowOptions options;
  options.label = kUpdateLabel;
  options.title = whats_new_view ? "What's new in velun" : "Update velun";
  options.inner_size = {560, 620};
  options.min_inner_size = fw::LogicalSize{440, 360};
  options.center = true;
  // A small window of its own: the menu's keys work there, but no bar takes its room.
  options.menu_bar = false;
  return options;
}

fw::WebviewOptions update_webview_options(const fw::AppHandle& app, const url::Url& address) {
  fw::WebviewOptions options;
  options.label = kUpdateLabel;
  options.url = fw::WebviewUrl::external(address.href());
  options.user_agent = std::string(kUserAgent);
  options.drag_drop_handling = true;
  options.zoom_hotkeys = false;
  options.on_navigation = [](const fw::NavigationRequest& request) {
    return allow_update_window_navigation(request.address);
  };
  // The handle is weak, so the callback does not keep the app alive, and once the app is gone
  // every request is denied.
  options.on_new_window = [weak = app.weak()](const fw::NavigationRequest& request) {
    auto alive = weak.lock();
    return alive ? on_update_window_new_window(*alive, request) : fw::NewWindowResponse::Deny;
  };
  return options;
}

}  // namespace

void open_update_window(const fw::AppHandle& app, bool whats_new_view) {
  std::optional<url::Url> base = server_base_url(app);
  // Without the server's base address there is nothing to load, so the user gets a dialog and no
  // window is made.
  if (!base) {
    app.message_dialog("velun is starting",
                       "Its server does not answer yet. Try again in a moment.");
    return;
  }
  url::Url address = *base;
  address.set_pathname("/update.html");
  // The update view clears the query, so switching an open window from What's new back to the
  // update view drops "view=whats-new".
  address.set_query(whats_new_view ? std::optional<std::string_view>("view=whats-new")
                                   : std::nullopt);

  if (auto existing = webview_window_by_label(app, kUpdateLabel)) {
    const auto& [window, webview] = *existing;
    auto current = webview.url();
    // The page is navigated only when its address differs or cannot be read, so opening the window
    // again does not reload it.
    if (!current || *current != address.href()) (void)webview.navigate(address.href());
    // The title stays the one the window was built with.
    (void)window.unminimize();
    (void)window.show();
    (void)window.focus();
    return;
  }
  // A failure to build the window is only reported, and the caller gets no result.
  auto built = app.create_window(update_window_options(whats_new_view),
                                 update_webview_options(app, address));
  if (!built) report_error("could not open the update window: " + built.error().text);
}

bool close_update_window(const fw::AppHandle& app) {
  auto existing = webview_window_by_label(app, kUpdateLabel);
  if (!existing) return false;
  // True only when the window existed and closing it succeeded.
  return existing->first.close().has_value();
}

bool allow_update_window_navigation(const std::string& address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return false;
  const std::string_view scheme = parsed->scheme();
  return scheme == "https" || scheme == "http" || scheme == "data" || scheme == "about";
}

fw::NewWindowResponse on_update_window_new_window(const fw::AppHandle& app,
                                                  const fw::NavigationRequest& request) {
  (void)hand_to_system(app, request, Asked::NewWindow);
  // The answer is Deny whatever the system hand-off did, so this window never opens another.
  return fw::NewWindowResponse::Deny;
}

}  // namespace velun
