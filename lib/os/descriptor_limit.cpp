/*
 * Reads and sets the RLIMIT_NOFILE soft limit, with RLIM_INFINITY counted as the largest uint64_t.
 * kStartLimit records the soft limit during static initialisation. After that,
 * raise_descriptor_limit can lift the soft limit to the hard one, while
 * descriptor_limit_for_children and restore_start_descriptor_limit hand the starting value back.
 */
#include "os/descriptor_limit.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace velun::os {
namespace {

std::uint64_t as_count(rlim_t value) {
  if (value == RLIM_INFINITY) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::uint64_t read_soft_limit() {
  rlimit limit{};
  // A failed getrlimit yields 1024 instead of an error, so callers always get a number.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return as_count(limit.rlim_cur);
}

// Read while the process starts, before main can raise it; never written afterwards.
const std::uint64_t kStartLimit = read_soft_limit();

}  // namespace

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return descriptor_limit();
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return as_count(raised.rlim_cur);
  }
  return as_count(limit.rlim_cur);
}

std::uint64_t descriptor_limit() { return read_soft_limit(); }

std::uint64_t start_descriptor_limit() { return kStartLimit; }

std::optional<std::uint64_t> descriptor_limit_for_children() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  // Capped by the hard limit in force. If the program started at 4096 and the hard limit has since
  // been lowered to 2048, the child gets 2048.
  const std::uint64_t wanted = std::min(kStartLimit, as_count(limit.rlim_max));
  if (wanted == as_count(limit.rlim_cur)) return std::nullopt;
  return wanted;
}

void restore_start_descriptor_limit() {
  const auto wanted = descriptor_limit_for_children();
  if (!wanted) return;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = static_cast<rlim_t>(*wanted);
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace velun::os
