// The server's key: fetched over the server's socket, handed only to the server's own pages.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "framework/app.hpp"

namespace velun {

inline constexpr std::chrono::seconds SERVER_KEY_TIMEOUT{5};
inline constexpr std::size_t SOCKET_READ_BUFFER_SIZE = 8192;

Result<std::string> fetch_server_key();
// The `app_key` command for a call from a document whose origin and then its ancestors' origins
// are documents (serialized, "null" when opaque): answers the resolver with the key when each is
// the server's, else with an error text. Runs on a worker.
void app_key(const fw::Webview& caller, const std::vector<std::string>& documents,
             fw::Resolver resolver);

}  // namespace velun
