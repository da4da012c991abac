// The process's limit on open descriptors (RLIMIT_NOFILE).
#pragma once

#include <cstdint>

namespace velun::os {

// Raises the soft limit to the hard limit, so that what the program and its engine open is
// bounded by the system and not by a shell's conservative default. Returns the soft limit now in
// force; a failure to raise it leaves the old one.
std::uint64_t raise_descriptor_limit();

// The soft limit in force (RLIM_INFINITY counts as the largest value).
std::uint64_t descriptor_limit();

}  // namespace velun::os
