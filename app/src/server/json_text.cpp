/*
 * Wraps the JSON library with helpers that do not throw. Parsing returns a failure text instead of
 * an exception, the integer readers return nothing when a number does not fit, and member lookup
 * returns null for non-objects.
 */
#include "server/json_text.hpp"

#include <limits>

#include "os/text.hpp"

namespace velun {

Result<fw::Json> parse_json_text(std::string_view text) {
  try {
    return fw::Json::parse(text);
  } catch (const fw::Json::exception& error) {
    std::string_view what = error.what();
    // nlohmann prefixes its texts with a tag such as "[json.exception.parse_error.101] ".
    if (what.starts_with("[json.exception.")) {
      // For "[json.exception.parse_error.101] parse error at ..." only the text after "] " is
      // kept.
      if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    // The text quotes the bytes last read, which may end inside a multi-byte character.
    return fail(os::utf8_lossy(what));
  }
}

std::optional<std::int64_t> json_int64(const fw::Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // Unsigned values above INT64_MAX, such as 2^63, are refused instead of wrapping negative.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> json_uint64(const fw::Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // A negative value such as -1 gives nothing rather than wrapping to 2^64-1.
    if (number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

const fw::Json* json_member(const fw::Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  if (found == value.end()) return nullptr;
  return &*found;
}

std::string dump_json(const fw::Json& value) {
  // Compact output; invalid UTF-8 in strings is replaced instead of throwing.
  return value.dump(-1, ' ', false, fw::Json::error_handler_t::replace);
}

}  // namespace velun
