// The control socket "app.sock" of the command-line tool: one JSON object per line each way.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "os/socket.hpp"

namespace velun {

// A tool writes each request line in one piece: a line begun that gets no byte for this long is
// a client that stopped, and at the bound its connection may make room like an idle one.
inline constexpr std::chrono::milliseconds CONTROL_LINE_STALL = std::chrono::seconds(10);

// `stall` other than CONTROL_LINE_STALL is for tests.
void listen_on_control_socket(fw::AppHandle app,
                              std::chrono::milliseconds stall = CONTROL_LINE_STALL);

// Connections served at the same time: a tool uses one or a few; a flood of idle connections
// must not use up the program's descriptors or threads. At the bound the connection idle
// longest makes room for a new one.
inline constexpr std::size_t MAX_CONTROL_CONNECTIONS = 4096;
// The bound for a given soft limit of open descriptors: a quarter of it (two descriptors a
// connection), at least 1 and at most MAX_CONTROL_CONNECTIONS.
std::size_t control_connection_limit(std::uint64_t descriptor_limit);

// Only processes of the program's own user may drive it; others are closed without a word.
bool control_peer_allowed(const os::UnixStream& connection);

}  // namespace velun
