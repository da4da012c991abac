/*
 * Returns a labelled web view together with its window, but only when every view in that window
 * carries the window's own label, as the single view that open_app_window creates does.
 */
#include "webviews/single_view.hpp"

#include <algorithm>

namespace velun {

std::optional<std::pair<fw::Window, fw::Webview>> webview_window_by_label(
    const fw::AppHandle& app, const std::string& label) {
  auto webview = app.webview(label);
  if (!webview) return std::nullopt;
  auto window = webview->window();
  if (!window) return std::nullopt;
  auto views = window->webviews();
  bool single = std::ranges::all_of(
      views, [&](const fw::Webview& view) { return view.label() == window->label(); });
  if (!single) return std::nullopt;
  return std::pair{*window, *webview};
}

}  // namespace velun
