// The window that a web view fills alone.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "framework/app.hpp"

namespace velun {

// The web view of that label and its window, when the window holds no other view.
std::optional<std::pair<fw::Window, fw::Webview>> webview_window_by_label(const fw::AppHandle& app,
                                                                          const std::string& label);

}  // namespace velun
