#include "common/json_text.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "os/text.hpp"

namespace velun {

namespace {

// The reader takes a NUL byte for the end of its input, so "{...}\0 more" would read as the
// object alone. A NUL is never valid JSON text: this is the fault at that byte.
std::string nul_fault(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, at);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": syntax error while parsing value - a NUL byte (U+0000) is not JSON text";
}

std::string reader_text(std::string_view what) {
  // nlohmann prefixes its texts with a tag such as "[json.exception.parse_error.101] ".
  if (what.starts_with("[json.exception.")) {
    if (const auto end = what.find("] "); end != std::string_view::npos)
      what.remove_prefix(end + 2);
  }
  // The text quotes the bytes last read, which may end inside a multi-byte character.
  return os::utf8_lossy(what);
}

// The words for a syntax fault the reader found after `byte` bytes.
std::string syntax_fault(std::string_view text, std::size_t nul, std::size_t byte,
                         std::string_view what) {
  // A fault found before the NUL, or the reader's own words for a NUL inside a string, stand.
  const bool at_nul = nul != std::string_view::npos && byte >= nul + 1;
  const bool names_nul = what.find("U+0000") != std::string_view::npos;
  if (at_nul && !names_nul) return nul_fault(text, nul);
  return reader_text(what);
}

}  // namespace

Result<fw::Json> parse_json_text(std::string_view text) {
  const std::size_t nul = text.find('\0');
  try {
    fw::Json value = fw::Json::parse(text);
    if (nul != std::string_view::npos) return fail(nul_fault(text, nul));
    return value;
  } catch (const fw::Json::parse_error& error) {
    return fail(syntax_fault(text, nul, error.byte, error.what()));
  } catch (const fw::Json::exception& error) {
    return fail(reader_text(error.what()));
  }
}

bool JsonEvents::parse_error(std::size_t byte, const std::string& /*last_token*/,
                             const fw::Json::exception& error) {
  // As parse_json_text tells them apart: a syntax fault has a place, a number out of range none.
  const bool syntax = dynamic_cast<const fw::Json::parse_error*>(&error) != nullptr;
  m_fault = Fault{syntax ? std::optional(byte) : std::nullopt, error.what()};
  return false;
}

Result<void> read_json_text(std::string_view text, JsonEvents& events) {
  const std::size_t nul = text.find('\0');
  events.m_fault.reset();
  // Faults reach parse_error rather than being thrown.
  const bool read = fw::Json::sax_parse(text, &events);
  if (const auto& fault = events.m_fault) {
    if (fault->byte) return fail(syntax_fault(text, nul, *fault->byte, fault->what));
    return fail(reader_text(fault->what));
  }
  if (!read) return fail("the reading was stopped");
  if (nul != std::string_view::npos) return fail(nul_fault(text, nul));
  return {};
}

std::optional<std::int64_t> json_int64(const fw::Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> json_uint64(const fw::Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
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
  return value.dump(-1, ' ', false, fw::Json::error_handler_t::replace);
}

std::string json_string_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace velun
