// Which window or web view an action acts on.
#pragma once

#include <optional>
#include <string>

#include "framework/app.hpp"

namespace velun {

std::optional<fw::Window> target_window(const fw::AppHandle& app);
std::optional<fw::Webview> target_webview(const fw::AppHandle& app);
std::optional<fw::Window> focused_window(const fw::AppHandle& app);
void close_calling_window(const fw::Webview& webview);

}  // namespace velun
