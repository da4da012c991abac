// Which window or web view an action acts on.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "framework/app.hpp"

namespace velun {

std::optional<fw::Window> target_window(const fw::AppHandle& app);
std::optional<fw::Webview> target_webview(const fw::AppHandle& app);
std::optional<fw::Window> focused_window(const fw::AppHandle& app);
std::optional<std::pair<fw::Window, fw::Webview>> webview_window_by_label(const fw::AppHandle& app,
                                                                          const std::string& label);
void close_calling_window(const fw::Webview& webview);

}  // namespace velun
