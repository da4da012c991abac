/*
 * Parses text into a Version strictly in order: major, dot, minor, dot, patch, then an optional
 * "-" pre-release part and "+" build part. Each step consumes from the front of a string_view and
 * stops at the first error, with a message naming the part and the offending character. quoted
 * prints printable ASCII in quotes and any other byte in hex. precedence and total_order compare
 * the three numbers first and pass the identifier strings to compare_identifiers.
 */
#include "semver/semver.hpp"

#include <algorithm>

#include "semver/identifiers.hpp"

namespace velun::semver {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// 'x' gives "'x'" and a tab gives "byte 0x09".
std::string quoted(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0xf];
}

// Reads one of the three version numbers at the front of `rest`.
Result<std::uint64_t> take_number(std::string_view& rest, const char* what) {
  std::size_t length = 0;
  while (length < rest.size() && rest[length] >= '0' && rest[length] <= '9') ++length;
  if (length == 0) {
    if (rest.empty()) return fail(std::string("unexpected end of input while parsing ") + what);
    return fail("unexpected character " + quoted(rest[0]) + " while parsing " + what);
  }
  // Checked before the value is built, so "00" and "01" fail while a lone "0" passes.
  if (length > 1 && rest[0] == '0') return fail(std::string("invalid leading zero in ") + what);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto digit = static_cast<std::uint64_t>(rest[i] - '0');
    // SemVer sets no limit, but a number that does not fit is refused rather than wrapped.
    if (value > (UINT64_MAX - digit) / 10) return fail(std::string(what) + " is too large");
    value = value * 10 + digit;
  }
  rest.remove_prefix(length);
  return value;
}

Result<void> take_dot(std::string_view& rest, const char* after) {
  if (rest.empty()) return fail(std::string("unexpected end of input after ") + after);
  if (rest[0] != '.') return fail("unexpected character " + quoted(rest[0]) + " after " + after);
  rest.remove_prefix(1);
  return {};
}

// Checks dot-separated identifiers; pre-release numbers may not have leading zeros.
Result<void> check_identifiers(std::string_view text, const char* what, bool pre_release) {
  // An empty text, or a leading, trailing or doubled dot, yields an empty identifier and fails;
  // "rc..1" fails at the gap between the dots.
  std::size_t start = 0;
  for (;;) {
    const auto end = std::min(text.find('.', start), text.size());
    const auto identifier = text.substr(start, end - start);
    if (identifier.empty()) return fail(std::string("empty identifier in ") + what);
    for (const char c : identifier)
      if (!is_identifier_char(c)) return fail("unexpected character " + quoted(c) + " in " + what);
    // Only all-digit identifiers are tested, so "0a" is allowed and "01" is not.
    if (pre_release && identifier.size() > 1 && identifier[0] == '0' && is_numeric(identifier))
      return fail(std::string("invalid leading zero in ") + what + " identifier");
    if (end == text.size()) return {};
    start = end + 1;
  }
}

}  // namespace

// parse refuses leading zeros and keeps pre and build as written, so a parsed version prints back
// as its input text.
std::string Version::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

Result<Version> parse(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semantic version");
  std::string_view rest = text;
  Version version;
  version.major = VELUN_TRY(take_number(rest, "major version number"));
  VELUN_TRY(take_dot(rest, "major version number"));
  version.minor = VELUN_TRY(take_number(rest, "minor version number"));
  VELUN_TRY(take_dot(rest, "minor version number"));
  version.patch = VELUN_TRY(take_number(rest, "patch version number"));

  // The first "+" splits the rest: the part before it must start with "-", and a second "+" later
  // fails as an unexpected character in the build metadata.
  const auto plus = rest.find('+');
  std::string_view pre = rest.substr(0, plus);
  const std::string_view build =
      plus == std::string_view::npos ? std::string_view{} : rest.substr(plus + 1);
  if (!pre.empty()) {
    if (pre[0] != '-')
      return fail("unexpected character " + quoted(pre[0]) + " after patch version number");
    pre.remove_prefix(1);
    VELUN_TRY(check_identifiers(pre, "pre-release version", true));
  }
  if (plus != std::string_view::npos) VELUN_TRY(check_identifiers(build, "build metadata", false));
  version.pre = std::string(pre);
  version.build = std::string(build);
  return version;
}

std::strong_ordering precedence(const Version& a, const Version& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A version without a pre-release part is greater than one with.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering total_order(const Version& a, const Version& b) {
  if (auto order = precedence(a, b); order != 0) return order;
  // Without build metadata is less, the usual order of version libraries.
  if (a.build.empty() || b.build.empty()) return !a.build.empty() <=> !b.build.empty();
  return compare_identifiers(a.build, b.build);
}

}  // namespace velun::semver
