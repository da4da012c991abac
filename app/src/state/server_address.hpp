// The server's address as the windows know it, and which addresses are the server's.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "framework/app.hpp"
#include "url/url.hpp"

namespace velun {

// The server's base address once it has answered.
std::optional<url::Url> server_base_url(const fw::AppHandle& app);
// The page of address (path, query, fragment) on base: the one rule by which a page of the
// server is always shown on the address the program knows.
url::Url page_on_base(url::Url base, const url::Url& address);
// The page of address on the server, when address belongs to it (its base, its other address,
// or "localhost" on its port); none before the server has answered.
std::optional<url::Url> rebase_on_server(const fw::AppHandle& app, const url::Url& address);
bool is_start_page_url(const Result<std::string>& address);
bool same_origin(const Result<std::string>& address, const url::Url& other);

}  // namespace velun
