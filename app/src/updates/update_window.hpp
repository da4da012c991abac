// The update window: the server's "/update.html" in its update or What's new view.
#pragma once

#include <string>

#include "framework/app.hpp"

namespace velun {

void open_update_window(const fw::AppHandle& app, bool whats_new_view);
bool close_update_window(const fw::AppHandle& app);
bool allow_update_window_navigation(const std::string& address);
// Offers every new window's address to the system (hand_to_system) and denies.
fw::NewWindowResponse on_update_window_new_window(const fw::AppHandle& app,
                                                  const fw::NavigationRequest& request);

}  // namespace velun
