// Where the program keeps its files and sockets; shared byte for byte with the command-line tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velun {

inline constexpr std::size_t SOCKET_PATH_LIMIT = 96;

std::optional<std::string> home_folder();
// file_name "velun.sock" / short name "velun", or "app.sock" / "velun-app".
std::optional<std::string> socket_path(std::string_view file_name, std::string_view short_name);

}  // namespace velun
