// Semantic Versioning 2.0.0: parse, print and order.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velun::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, empty when none
  std::string build;  // dot-separated identifiers, empty when none

  // "major.minor.patch[-pre][+build]"
  [[nodiscard]] std::string to_string() const;
};

// Strict SemVer 2.0.0 (no leading zeros in numbers, non-empty identifiers, ...).
[[nodiscard]] Result<Version> parse(std::string_view text);

// SemVer precedence: numbers, then pre-release (a version without one is greater); build
// metadata does not count.
std::strong_ordering precedence(const Version& a, const Version& b);
// Precedence, then build metadata as a last tie-break (compared like pre-release identifiers),
// so that two different versions never order as equal. Used for "is this release newer".
std::strong_ordering total_order(const Version& a, const Version& b);

}  // namespace velun::semver
