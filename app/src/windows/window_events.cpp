/*
 * Keeps the Windows state in step with window events. A close request remembers the page's
 * conversation address for open_window_for_action. Destruction drops the window's attention and
 * tab-view records. Gaining focus marks the window as last focused, unless it is the update
 * window.
 */
#include "windows/window_events.hpp"

#include "badge/badge.hpp"
#include "state/windows_state.hpp"
#include "tab_views/tab_views.hpp"
#include "url/url.hpp"

namespace velun {

namespace {

// The conversation pages ("/d/...") of the server are the ones worth reopening later.
std::optional<url::Url> conversation_address(const fw::Window& window) {
  auto page = active_tab_view(window);
  // Without an active tab view, the page is the window's first web view.
  if (!page) {
    auto views = window.webviews();
    if (views.empty()) return std::nullopt;
    page = views.front();
  }
  auto address = page->url();
  if (!address) return std::nullopt;
  auto parsed = url::Url::parse(*address);
  if (!parsed) return std::nullopt;
  if (parsed->scheme() != "http" && parsed->scheme() != "https") return std::nullopt;
  // Only http or https pages whose path starts with /d/ qualify; for other pages last_closed keeps
  // its earlier value.
  if (!parsed->pathname().starts_with("/d/")) return std::nullopt;
  return *parsed;
}

}  // namespace

void on_window_event(const fw::Window& window, const fw::WindowEvent& event) {
  const auto& app = window.app();
  if (std::holds_alternative<fw::CloseRequested>(event)) {
    if (auto address = conversation_address(window)) {
      app.state<Windows>().with([&](WindowsData& data) { data.last_closed = std::move(address); });
    }
  } else if (std::holds_alternative<fw::Destroyed>(event)) {
    forget_window_attention(app, window.label());
    forget_window_tab_views(app, window.label());
  } else if (const auto* focus = std::get_if<fw::Focused>(&event)) {
    if (focus->focused && window.label() != "update") {
      app.state<Windows>().with([&](WindowsData& data) { data.last_focused = window.label(); });
    }
  }
}

}  // namespace velun
