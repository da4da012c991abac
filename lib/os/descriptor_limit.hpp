// The process's limit on open descriptors (RLIMIT_NOFILE).
#pragma once

#include <cstdint>
#include <optional>

namespace velun::os {

// Raises the soft limit to the hard limit, so that what the program and its engine open is
// bounded by the system and not by a shell's conservative default. Returns the soft limit now in
// force; a failure to raise it leaves the old one.
std::uint64_t raise_descriptor_limit();

// The soft limit in force (RLIM_INFINITY counts as the largest value).
std::uint64_t descriptor_limit();

// The soft limit the process was started with, read before main runs. Children get it back
// (programs that use select() break above 1,024), and so does the program started again.
std::uint64_t start_descriptor_limit();
// The soft limit to set in a child so that it starts as the program did: none when that is the
// limit in force. Never above the hard limit in force.
std::optional<std::uint64_t> descriptor_limit_for_children();
// Sets the soft limit back to start_descriptor_limit() (capped by the hard limit).
void restore_start_descriptor_limit();

}  // namespace velun::os
