/*
 * Declares building the native menu bar and the handler its item events reach.
 */
#pragma once

#include "base/error.hpp"
#include "framework/app.hpp"
#include "framework/menu.hpp"

namespace velun {

Result<fw::MenuBar> build_app_menu(const fw::AppHandle& app);
void on_menu_event(const fw::AppHandle& app, const fw::MenuEvent& event);

}  // namespace velun
