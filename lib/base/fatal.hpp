// Programming errors and unrecoverable start-up failures end the process here, with status 101.
#pragma once

#include <string_view>

namespace velun {

[[noreturn]] void fatal(std::string_view message);

}  // namespace velun
