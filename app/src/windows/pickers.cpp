/*
 * Chooses the window an action applies to: the last focused window if it still exists, otherwise
 * the first window that is not the update window. The web view is that window's active tab view,
 * or its first view.
 */
#include "windows/pickers.hpp"

#include "state/windows_state.hpp"
#include "tab_views/tab_views.hpp"

namespace velun {

namespace {
inline constexpr std::string_view kUpdateLabel = "update";
}

std::optional<fw::Window> target_window(const fw::AppHandle& app) {
  auto last = app.state<Windows>().with([](const WindowsData& data) { return data.last_focused; });
  if (last) {
    if (auto window = app.window(*last)) return window;
  }
  // The update window is never chosen here, even when it is the only window left.
  for (auto& window : app.windows()) {
    if (window.label() != kUpdateLabel) return window;
  }
  return std::nullopt;
}

std::optional<fw::Webview> target_webview(const fw::AppHandle& app) {
  auto window = target_window(app);
  if (!window) return std::nullopt;
  if (auto active = active_tab_view(*window)) return active;
  auto views = window->webviews();
  if (views.empty()) return std::nullopt;
  return views.front();
}

// A window whose focus state is unknown counts as not focused.
std::optional<fw::Window> focused_window(const fw::AppHandle& app) {
  for (auto& window : app.windows()) {
    auto focused = window.is_focused();
    if (focused && *focused) return window;
  }
  return std::nullopt;
}

void close_calling_window(const fw::Webview& webview) {
  // The framework queues every close, so the window is never torn down inside this call.
  if (auto window = webview.window()) (void)window->close();
}

}  // namespace velun
