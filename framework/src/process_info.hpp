// Facts about the running process that the core records once at build.
#pragma once

#include <string>

namespace velun::fw {

// The canonical path of the running executable; empty when /proc/self/exe cannot be read or its
// target passes through a symbolic link.
std::string record_executable_path();

// 128 random bits from the system, as 32 lower-case hex digits.
std::string make_invoke_key();

}  // namespace velun::fw
