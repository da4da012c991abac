// What the windows do with the server outcome: keep it, and move or inform the start pages.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "framework/app.hpp"
#include "server/locate.hpp"

namespace velun {

// On the main thread: stores the outcome, creates "app-started", moves or informs start pages.
void apply_server_outcome(const fw::AppHandle& app, const Result<ServerAddresses>& outcome);
// Posts apply_server_outcome to the main thread; false when the loop has ended.
bool post_apply_server_outcome_task(const fw::AppHandle& app, Result<ServerAddresses> outcome);
// Tells a start page that the server could not be found.
void report_page_failure(const fw::Webview& webview, const std::string& text);

}  // namespace velun
