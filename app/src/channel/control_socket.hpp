// The control socket "app.sock" of the command-line tool: one JSON object per line each way.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace velun {

void listen_on_control_socket(fw::AppHandle app);
// One request line (line end already stripped, valid UTF-8) to its reply (with its line feed).
std::string handle_control_request(const fw::AppHandle& app, std::string_view line);

}  // namespace velun
