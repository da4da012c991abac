/*
 * Declares the handler for a main window's close, destroy and focus events.
 */
#pragma once

#include "framework/app.hpp"

namespace velun {

void on_window_event(const fw::Window& window, const fw::WindowEvent& event);

}  // namespace velun
