// Tab views: child web views of a main window, one visible at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/guarded.hpp"
#include "framework/app.hpp"
#include "url/url.hpp"

namespace velun {

// One record per tab view: window is the owning window's label, label the web view's own, tab the
// name a page gave it (none until claimed), and shown the clock value of its last showing, which
// decides the active view.
struct TabView {
  std::string window;
  std::string label;
  std::string title;
  std::optional<std::string> tab;
  std::uint64_t shown = 0;
};

// clock stamps showings across all windows and created numbers labels; both only grow.
struct TabViewsData {
  std::vector<TabView> views;
  std::uint64_t clock = 0;
  std::uint32_t created = 0;
};

class TabViews : public Guarded<TabViewsData> {};

// prune_tab_views keeps at most this many records per window, the most recently shown ones.
inline constexpr std::size_t TAB_VIEWS_KEPT = 5;
// Set as an initialization script of every view that create_tab_view makes.
inline constexpr std::string_view kTabViewsScript = "window.velunTabViews = true;";

bool tab_views_enabled();
TabViews& tab_views_state(const fw::AppHandle& app);
std::string next_tab_view_label(const fw::Window& window);
Result<fw::Webview> create_tab_view(const fw::Window& window, const std::string& label,
                                    const fw::WebviewUrl& address,
                                    std::optional<std::string> action);
Result<fw::Webview> open_first_tab_view(const fw::Window& window, const fw::WebviewUrl& address,
                                        std::optional<std::string> action);
void show_tab_view(const fw::Window& window, const fw::Webview& view);
std::optional<fw::Webview> active_tab_view(const fw::Window& window);
bool is_active_tab_view(const fw::Webview& view);
std::vector<std::string> prune_tab_views(const fw::AppHandle& app, const std::string& window_label);
void claim_tab_view(const fw::Webview& view, TabViews& state, const std::string& tab);
void close_tab_view(const fw::Webview& view, const std::string& tab);
void forget_window_tab_views(const fw::AppHandle& app, const std::string& window_label);
void forget_tab_view(const fw::AppHandle& app, const std::string& label);
void on_tab_title_change(const fw::Webview& view, const std::string& title);
// The body of the `tab_view_show` command, on a runtime worker.
Result<void> tab_view_show(const fw::Webview& view, const std::string& tab,
                           const std::string& address, bool close);

}  // namespace velun
