// Checking for, downloading, verifying and installing a release; What's new dismissal.
#pragma once

#include "framework/app.hpp"

namespace velun {

void start_update_check(const fw::AppHandle& app, bool open_window);
void start_update_install(const fw::AppHandle& app);
void dismiss_whats_new(const fw::AppHandle& app);
void write_update_record(const fw::AppHandle& app);

}  // namespace velun
