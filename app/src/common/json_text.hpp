// JSON text: read from other programs (the reader's own fault description kept as text, the
// integer rule of the tool's interface) and written for pages and tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "framework/json.hpp"

namespace velun {

// One JSON value (white space around it allowed); the failure is the reader's description.
[[nodiscard]] Result<fw::Json> parse_json_text(std::string_view text);

// What reading a JSON value meets, in order, for a reader that builds no tree of its own.
class JsonEvents : public fw::Json::json_sax_t {
 public:
  bool parse_error(std::size_t byte, const std::string& last_token,
                   const fw::Json::exception& error) final;

 private:
  friend Result<void> read_json_text(std::string_view text, JsonEvents& events);
  struct Fault {
    std::optional<std::size_t> byte;  // where the text stopped being JSON
    std::string what;
  };
  std::optional<Fault> m_fault;
};
// Reads one JSON value as parse_json_text does, telling `events` instead of building a tree; the
// failure is the one parse_json_text would give (or a handler's refusal to go on).
[[nodiscard]] Result<void> read_json_text(std::string_view text, JsonEvents& events);

// A JSON number without fraction or exponent that fits a signed 64-bit integer.
std::optional<std::int64_t> json_int64(const fw::Json& value);
// As json_int64, but any non-negative integer up to 2^64 - 1.
std::optional<std::uint64_t> json_uint64(const fw::Json& value);
// The member of an object, when value is an object that has it.
const fw::Json* json_member(const fw::Json& value, std::string_view key);

// Text as a JSON string literal (RFC 8259, \u00xx in lowercase hex).
std::string json_string_literal(std::string_view text);

// Compact, keys in byte order, invalid UTF-8 in strings replaced rather than thrown on.
std::string dump_json(const fw::Json& value);

}  // namespace velun
