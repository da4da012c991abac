#include "semver/compare_versions.hpp"

#include <cstdint>
#include <vector>

namespace velun::semver {
namespace {

// A non-empty run of ASCII digits that fits in 64 bits gives its value; anything else gives 0.
std::uint64_t piece_value(std::string_view piece) {
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// The first three pieces between ".", "-" and "+"; an empty text is one empty piece.
std::vector<std::uint64_t> collect_version_parts(std::string_view text) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  while (parts.size() < 3) {
    const auto end = text.find_first_of(".-+", start);
    parts.push_back(
        piece_value(text.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  return collect_version_parts(a) <=> collect_version_parts(b);
}

}  // namespace velun::semver
