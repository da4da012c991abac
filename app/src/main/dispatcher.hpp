#pragma once

#include <span>
#include <string_view>

#include "framework/app.hpp"

namespace velun {

// The invoke handler: true when the command is one of the program's own.
bool dispatch_command(fw::Invoke call);
// The names of the program's own commands, the ones dispatch_command takes.
std::span<const std::string_view> page_command_names();

}  // namespace velun
