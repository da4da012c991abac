// The URL Pattern tokenizer, the pattern-string parser and the regular expression built from the
// parts. Internal to lib/url.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velun::url::detail {

enum class TokenType : std::uint8_t {
  open,
  close,
  regexp,
  name,
  character,
  escaped_character,
  other_modifier,
  asterisk,
  end,
  invalid_character,
};

struct Token {
  TokenType type;
  std::size_t index;  // byte offset of the token in the input
  std::string value;
};

enum class TokenizePolicy : std::uint8_t { strict, lenient };

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

enum class PartType : std::uint8_t { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier : std::uint8_t { none, optional, zero_or_more, one_or_more };

struct Part {
  PartType type;
  std::string value;
  Modifier modifier = Modifier::none;
  std::string name, prefix, suffix;
};

struct PatternOptions {
  std::string delimiter;  // empty, "." or "/"
  std::string prefix;     // empty or "/"
  bool ignore_case = false;
};

// Canonicalizes fixed text of one component; an error rejects the pattern.
using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               const EncodingCallback& encode);

// The ECMAScript regular expression the URL Pattern standard builds from `parts`, anchored at both
// ends. Matching does not use it; the fuzz target checks the automaton against it.
std::string generate_regexp(const std::vector<Part>& parts, const PatternOptions& options);

// Escapes the characters that have a meaning in a pattern string.
std::string escape_pattern_string(std::string_view input);

}  // namespace velun::url::detail
