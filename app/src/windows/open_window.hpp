// Opening, raising and ordering the main windows.
#pragma once

#include <optional>
#include <string>

#include "framework/app.hpp"

namespace velun {

void open_app_window(const fw::AppHandle& app, std::optional<std::string> address,
                     std::optional<std::string> action);
void open_window_for_action(const fw::AppHandle& app, const std::string& action);
void raise_app_window(const fw::AppHandle& app);
void order_windows_front(const fw::AppHandle& app);
void install_window_toolbar(const fw::Window& window);
void apply_full_screen_state(const fw::Window& window, bool entering);

// Main-thread tasks posted by the control socket; false when the post failed.
bool post_raise_app_window_task(const fw::AppHandle& app);
bool post_open_app_window_task(const fw::AppHandle& app, std::string address);

}  // namespace velun
