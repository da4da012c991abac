// The loose version order of the What's new decision: the first three pieces split at ".", "-"
// and "+", each a decimal number or 0; a shorter list that is a prefix of a longer one is less.
#pragma once

#include <compare>
#include <string_view>

namespace velun::semver {

std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace velun::semver
