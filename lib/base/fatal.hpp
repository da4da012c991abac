// Programming errors and unrecoverable start-up failures end the process here, with status 101.
#pragma once

#include <string_view>

namespace velun {

[[noreturn]] void fatal(std::string_view message);
[[noreturn]] void assertion_failed(const char* condition, const char* file, int line);

}  // namespace velun

// A fact another part of the program guarantees; in every build, a broken one is fatal().
#define VELUN_ASSERT(condition) \
  ((condition) ? void(0) : ::velun::assertion_failed(#condition, __FILE__, __LINE__))
