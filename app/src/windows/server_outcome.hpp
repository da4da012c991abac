// The server outcome as the windows see it, and its read-only views.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "framework/app.hpp"
#include "server/locate.hpp"
#include "url/url.hpp"

namespace velun {

// On the main thread: stores the outcome, creates "app-started", moves or informs start pages.
void apply_server_outcome(const fw::AppHandle& app, const Result<ServerAddresses>& outcome);
// Posts apply_server_outcome to the main thread; false when the loop has ended.
bool post_apply_server_outcome_task(const fw::AppHandle& app, Result<ServerAddresses> outcome);

std::optional<url::Url> server_base_url(const fw::AppHandle& app);
void report_page_failure(const fw::Webview& webview, const std::string& text);
std::optional<url::Url> rebase_on_server(const fw::AppHandle& app, const url::Url& address);
bool is_start_page_url(const Result<std::string>& address);
bool same_origin(const Result<std::string>& address, const url::Url& other);

// Text as a JSON string literal (RFC 8259, \u00xx in lowercase hex).
std::string json_string_literal(std::string_view text);

}  // namespace velun
