/*
 * Orders dot-separated identifier lists one identifier at a time. next_identifier peels the front
 * identifier off each list, and compare_one ranks the pair. compare_numbers strips leading zeros
 * and compares the digit strings first by length and then by text, so numbers of any length
 * compare without converting to an integer.
 */
#include "semver/identifiers.hpp"

#include <algorithm>

namespace velun::semver {
namespace {

std::string_view next_identifier(std::string_view& rest) {
  const auto dot = rest.find('.');
  const std::string_view identifier = rest.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  return identifier;
}

std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  const auto a_digits = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  const auto b_digits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (auto by_length = a_digits.size() <=> b_digits.size(); by_length != 0) return by_length;
  if (auto by_value = a_digits <=> b_digits; by_value != 0) return by_value;
  // Reached only for equal values, so "01" sorts after "1" and "00" after "0".
  return a.size() <=> b.size();
}

std::strong_ordering compare_one(std::string_view a, std::string_view b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) return compare_numbers(a, b);
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

}  // namespace

bool is_numeric(std::string_view identifier) {
  return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(),
                                            [](char c) { return c >= '0' && c <= '9'; });
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    if (auto order = compare_one(next_identifier(a), next_identifier(b)); order != 0) return order;
  }
  // Reached when a list has run out; true <=> false makes the side with identifiers left greater,
  // and two empty lists are equal.
  return !a.empty() <=> !b.empty();
}

}  // namespace velun::semver
