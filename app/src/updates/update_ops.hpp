// Checking for, downloading, verifying and installing a release; What's new dismissal.
#pragma once

#include "base/error.hpp"
#include "framework/app.hpp"
#include "framework/updater.hpp"

namespace velun {

void start_update_check(const fw::AppHandle& app, bool open_window);
// With a release pending, starts the download-and-install task, unless one already runs: a
// request made while it runs is ignored (no change, no announcement, no second task). Without a
// pending release, starts a check with the update window.
void start_update_install(const fw::AppHandle& app);
void dismiss_whats_new(const fw::AppHandle& app);
void write_update_record(const fw::AppHandle& app);

// The task bodies, run on the asynchronous runtime.
void run_update_check(const fw::AppHandle& app);
void run_update_install(const fw::AppHandle& app, const fw::Release& release);
// The updater component built from the compiled-in settings and the running version.
Result<fw::Updater> build_updater(const fw::AppHandle& app);

}  // namespace velun
