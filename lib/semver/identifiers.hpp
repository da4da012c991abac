// Dot-separated identifiers as pre-release parts and build metadata are ordered.
#pragma once

#include <compare>
#include <string_view>

namespace velun::semver {

bool is_numeric(std::string_view identifier);
// Numeric identifiers by value (of any length), numeric below alphanumeric, alphanumeric in
// ASCII order; when one list is a prefix of the other, the shorter is less. Numbers of equal
// value with more leading zeros (possible only in build metadata) come after.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b);

}  // namespace velun::semver
