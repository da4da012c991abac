// The web-view handlers of main windows and tab views, and opening an address with the system.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.hpp"

namespace velun {

// The pending menu action of one web view, handed once to its first server page.
struct PendingAction {
  std::mutex mutex;
  std::optional<std::string> action;
};

// True for the schemes a web view loads itself; any other address is offered to the system
// (hand_to_system) and refused.
bool allow_navigation(const fw::AppHandle& app, const fw::NavigationRequest& request);
// Starts xdg-open with the address; what may reach it is hand_to_system's decision.
void open_externally(const std::string& address);
// "window.velunMenu && window.velunMenu(" + id as a string literal + ")"
std::string menu_hook_script(std::string_view id);
// Hands a menu item the user has just chosen to the page through script: a server page gets the
// user's press with it (its hook may open what the item asks for); any other page gets none.
void run_menu_script(const fw::Webview& webview, std::string script);

void on_window_page_load(const std::shared_ptr<PendingAction>& pending, const fw::Webview& webview,
                         fw::PageLoad event);
void on_tab_page_load(const std::shared_ptr<PendingAction>& pending, const fw::Webview& webview,
                      fw::PageLoad event);
fw::NewWindowResponse on_window_new_window(const fw::AppHandle& app, const std::string& label,
                                           const fw::NavigationRequest& request);
fw::NewWindowResponse on_tab_new_window(const fw::AppHandle& app, const std::string& label,
                                        const fw::NavigationRequest& request);
void on_window_title_change(const fw::Webview& webview, const std::string& title);

// The handlers as the web-view options hold them. They keep the application weakly, so a web
// view's handler does not keep the application alive; once it is gone they refuse.
std::function<bool(const fw::NavigationRequest&)> navigation_filter(const fw::AppHandle& app);
std::function<fw::NewWindowResponse(const fw::NavigationRequest&)> window_new_window_handler(
    const fw::AppHandle& app, std::string label);
std::function<fw::NewWindowResponse(const fw::NavigationRequest&)> tab_new_window_handler(
    const fw::AppHandle& app, std::string label);

}  // namespace velun
