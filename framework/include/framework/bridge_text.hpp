// The texts of the page bridge: the script that defines the bridge global in every page, and the
// script that carries one answer back. Backends transport them; the mock reads answers back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json.hpp"

namespace velun::fw {

// Defines window.__VELUN_BRIDGE__ with invoke(cmd, args = {}) returning a Promise; each call
// posts {"cmd","callback","error","key","payload"} as JSON text to the "velun" message handler.
std::string bridge_script_for(const std::string& invoke_key);

// `window.__VELUN_BRIDGE__.__answer(id, ok, "<JSON text>")`: the value travels as one JSON text
// in a string literal that the page parses.
std::string answer_script(std::uint64_t id, bool ok, const Json& value);
// The same with the value already written as JSON text.
std::string answer_script_for_text(std::uint64_t id, bool ok, std::string_view json_text);

// A JavaScript string literal holding text (JSON string escaping, plus U+2028 and U+2029).
std::string js_string_literal(std::string_view text);

struct ParsedAnswer {
  std::uint64_t id;
  bool ok;
  Json value;
};
// The answer an answer script carries; none for any other script.
std::optional<ParsedAnswer> parse_answer_script(std::string_view script);

}  // namespace velun::fw
