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

bool allow_navigation(const std::string& address);
void open_externally(const std::string& address);
// "window.velunMenu && window.velunMenu(" + id as a string literal + ")"
std::string menu_hook_script(std::string_view id);

void on_window_page_load(const std::shared_ptr<PendingAction>& pending, const fw::Webview& webview,
                         fw::PageLoad event);
void on_tab_page_load(const std::shared_ptr<PendingAction>& pending, const fw::Webview& webview,
                      fw::PageLoad event);
fw::NewWindowResponse on_window_new_window(const fw::AppHandle& app, const std::string& label,
                                           const std::string& address);
fw::NewWindowResponse on_tab_new_window(const fw::AppHandle& app, const std::string& label,
                                        const std::string& address);
void on_window_title_change(const fw::Webview& webview, const std::string& title);

// The new-window handlers as the web-view options hold them. They keep the application weakly,
// so a web view's handler does not keep the application alive.
std::function<fw::NewWindowResponse(const std::string&)> window_new_window_handler(
    const fw::AppHandle& app, std::string label);
std::function<fw::NewWindowResponse(const std::string&)> tab_new_window_handler(
    const fw::AppHandle& app, std::string label);

}  // namespace velun
