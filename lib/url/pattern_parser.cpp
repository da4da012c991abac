/*
 * Turns the tokens of a URL pattern string into Parts: fixed text, plus named or numbered groups
 * holding a regexp, a segment wildcard or a full wildcard, each with an optional prefix, suffix
 * and modifier. tokenize scans code points into tokens, and PatternParser walks them with a single
 * index. It collects plain text in a pending buffer and flushes it through the encoding callback
 * as a fixed-text part before each group is added. generate_regexp writes the parts back out as
 * one anchored ECMAScript expression.
 */
#include "url/pattern_parser.hpp"

#include <unicode/uchar.h>

#include "url/code_point.hpp"

namespace velun::url::detail {
namespace {

// '$' and '_' are allowed in any position. The first code point needs ID_Start and the rest need
// ID_Continue, or ZWNJ/ZWJ. So ":1a" has no name, because '1' is not ID_Start.
bool is_valid_name_code_point(UChar32 c, bool first) {
  if (c == '$' || c == '_') return true;
  if (first) return u_hasBinaryProperty(c, UCHAR_ID_START) != 0;
  return c == 0x200C || c == 0x200D || u_hasBinaryProperty(c, UCHAR_ID_CONTINUE) != 0;
}

// Works byte by byte. Multibyte UTF-8 bytes are all 0x80 or above, never hit a case and are copied
// as they are. "a.b" becomes "a\.b".
std::string escape_regexp_string(std::string_view input) {
  std::string out;
  for (char ch : input) {
    switch (ch) {
      case '.':
      case '+':
      case '*':
      case '?':
      case '^':
      case '$':
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case '|':
      case '/':
      case '\\':
        out += '\\';
        break;
      default:
        break;
    }
    out += ch;
  }
  return out;
}

const char* modifier_text(Modifier modifier) {
  switch (modifier) {
    case Modifier::optional:
      return "?";
    case Modifier::zero_or_more:
      return "*";
    case Modifier::one_or_more:
      return "+";
    case Modifier::none:
      break;
  }
  return "";
}

// Lazy one-or-more of anything but the delimiter; with "/" this gives "[^\/]+?".
std::string segment_wildcard_regexp(const PatternOptions& options) {
  // An empty delimiter leaves every character allowed; "[^]" is not portable ECMAScript.
  if (options.delimiter.empty()) return "[\\s\\S]+?";
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

constexpr std::string_view kFullWildcard = ".*";

class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, const PatternOptions& options,
                const EncodingCallback& encode)
      : m_tokens(std::move(tokens)),
        m_options(options),
        m_encode(encode),
        m_segment_wildcard(segment_wildcard_regexp(options)) {}

  Result<std::vector<Part>> run() {
    while (m_index < m_tokens.size()) {
      // The order matters: a character token, then a name, then a regexp or wildcard. The
      // character is only a candidate prefix for a group that may follow.
      const Token* char_token = try_consume(TokenType::character);
      const Token* name_token = try_consume(TokenType::name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token != nullptr || regexp_or_wildcard != nullptr) {
        std::string prefix = char_token != nullptr ? char_token->value : std::string();
        // A character before a group becomes its prefix only when it equals options.prefix. With
        // prefix "/", "/:id" keeps "/" as the prefix, while "a:id" sends "a" to the pending text.
        if (!prefix.empty() && prefix != m_options.prefix) {
          m_pending += prefix;
          prefix.clear();
        }
        VELUN_TRY(flush_pending());
        const Token* modifier = try_consume_modifier();
        VELUN_TRY(add_part(prefix, name_token, regexp_or_wildcard, "", modifier));
        continue;
      }
      // A character with no group after it is plain text.
      const Token* fixed = char_token;
      if (fixed == nullptr) fixed = try_consume(TokenType::escaped_character);
      if (fixed != nullptr) {
        m_pending += fixed->value;
        continue;
      }
      // A braced group takes the form {text :name(regexp) text} followed by an optional modifier.
      if (try_consume(TokenType::open) != nullptr) {
        std::string prefix = consume_text();
        name_token = try_consume(TokenType::name);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        if (try_consume(TokenType::close) == nullptr)
          return fail("invalid URL pattern: missing \"}\"");
        const Token* modifier = try_consume_modifier();
        VELUN_TRY(add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier));
        continue;
      }
      // Any other token, such as a stray "}" or modifier, must be the end token, or the pattern is
      // rejected.
      VELUN_TRY(flush_pending());
      if (try_consume(TokenType::end) == nullptr)
        return fail("invalid URL pattern: unexpected token");
    }
    return std::move(m_parts);
  }

 private:
  const Token* try_consume(TokenType type) {
    if (m_index >= m_tokens.size() || m_tokens[m_index].type != type) return nullptr;
    return &m_tokens[m_index++];
  }
  const Token* try_consume_modifier() {
    const Token* token = try_consume(TokenType::other_modifier);
    return token != nullptr ? token : try_consume(TokenType::asterisk);
  }
  // An asterisk counts as a full wildcard only when no name comes before it. In ":id*" the
  // asterisk is left to be read as the modifier.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::regexp);
    if (name_token == nullptr && token == nullptr) token = try_consume(TokenType::asterisk);
    return token;
  }
  std::string consume_text() {
    std::string out;
    while (true) {
      const Token* token = try_consume(TokenType::character);
      if (token == nullptr) token = try_consume(TokenType::escaped_character);
      if (token == nullptr) return out;
      out += token->value;
    }
  }

  Result<bool> flush_pending() {
    if (m_pending.empty()) return true;
    // The encoding callback may fail, and its failure rejects the whole pattern. Pending text is
    // cleared only after encoding succeeds.
    std::string encoded = VELUN_TRY(m_encode(m_pending));
    m_pending.clear();
    m_parts.push_back(Part{PartType::fixed_text, std::move(encoded), Modifier::none, {}, {}, {}});
    return true;
  }

  Result<bool> add_part(const std::string& prefix, const Token* name_token,
                        const Token* regexp_or_wildcard, const std::string& suffix,
                        const Token* modifier_token) {
    Modifier modifier = Modifier::none;
    if (modifier_token != nullptr) {
      modifier = modifier_token->value == "?"   ? Modifier::optional
                 : modifier_token->value == "*" ? Modifier::zero_or_more
                                                : Modifier::one_or_more;
    }
    // Braces holding only text and no modifier, as in "{abc}", fold into the surrounding fixed
    // text.
    if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == Modifier::none) {
      m_pending += prefix;
      return true;
    }
    VELUN_TRY(flush_pending());
    if (name_token == nullptr && regexp_or_wildcard == nullptr) {
      // "{abc}?" becomes a fixed-text part that carries the modifier; an empty "{}?" adds nothing.
      if (prefix.empty()) return true;
      std::string encoded = VELUN_TRY(m_encode(prefix));
      m_parts.push_back(Part{PartType::fixed_text, std::move(encoded), modifier, {}, {}, {}});
      return true;
    }
    std::string regexp;
    if (regexp_or_wildcard == nullptr) {
      regexp = m_segment_wildcard;
    } else if (regexp_or_wildcard->type == TokenType::asterisk) {
      regexp = kFullWildcard;
    } else {
      regexp = regexp_or_wildcard->value;
    }
    PartType type = PartType::regexp;
    // A regexp whose text equals a wildcard's expression is stored as that wildcard with an empty
    // value, so "(.*)" becomes a full wildcard.
    if (regexp == m_segment_wildcard) {
      type = PartType::segment_wildcard;
      regexp.clear();
    } else if (regexp == kFullWildcard) {
      type = PartType::full_wildcard;
      regexp.clear();
    }
    std::string name;
    if (name_token != nullptr) {
      name = name_token->value;
    } else {
      // Groups without a name are numbered 0, 1, 2 and so on, in order of appearance.
      name = std::to_string(m_next_numeric_name++);
    }
    // Names are compared with every earlier part; fixed-text parts have empty names and are
    // skipped.
    for (const Part& part : m_parts) {
      if (!part.name.empty() && part.name == name)
        return fail("invalid URL pattern: duplicate name");
    }
    std::string encoded_prefix = VELUN_TRY(m_encode(prefix));
    std::string encoded_suffix = VELUN_TRY(m_encode(suffix));
    m_parts.push_back(Part{type, std::move(regexp), modifier, std::move(name),
                           std::move(encoded_prefix), std::move(encoded_suffix)});
    return true;
  }

  std::vector<Token> m_tokens;
  // Held by reference, so the options and callback must outlive the parser, as they do inside
  // parse_pattern_string.
  const PatternOptions& m_options;
  const EncodingCallback& m_encode;
  std::string m_segment_wildcard;
  std::vector<Part> m_parts;
  std::string m_pending;
  std::size_t m_index = 0;
  int m_next_numeric_name = 0;
};

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
  std::vector<Token> tokens;
  std::size_t index = 0;
  // `index` is the start of the current token. Each token records it and then moves `index` to
  // `next`.
  auto add = [&](TokenType type, std::size_t next, std::size_t value_pos, std::size_t length) {
    tokens.push_back(Token{type, index, std::string(input.substr(value_pos, length))});
    index = next;
  };
  auto add_default = [&](TokenType type, std::size_t next, std::size_t value_pos) {
    add(type, next, value_pos, next - value_pos);
  };
  // A tokenizing error rejects the pattern, or becomes an invalid-character token when lenient.
  auto error = [&](std::size_t next, std::size_t value_pos) -> bool {
    if (policy == TokenizePolicy::strict) return false;
    // In lenient mode, the offending text from `value_pos` to `next` becomes an invalid-character
    // token, and scanning resumes at `next`.
    add_default(TokenType::invalid_character, next, value_pos);
    return true;
  };
  const std::size_t n = input.size();
  while (index < n) {
    std::size_t next;
    UChar32 c = code_point_at(input, index, next);
    if (c == '*') {
      add_default(TokenType::asterisk, next, index);
    } else if (c == '+' || c == '?') {
      add_default(TokenType::other_modifier, next, index);
    } else if (c == '\\') {
      if (next >= n) {
        if (!error(next, index)) return fail("invalid URL pattern: trailing \"\\\"");
        continue;
      }
      std::size_t escaped_index = next;
      // The token's value is only the code point after the backslash, without the backslash
      // itself.
      code_point_at(input, escaped_index, next);
      add_default(TokenType::escaped_character, next, escaped_index);
    } else if (c == '{') {
      add_default(TokenType::open, next, index);
    } else if (c == '}') {
      add_default(TokenType::close, next, index);
    } else if (c == ':') {
      std::size_t position = next, start = next;
      while (position < n) {
        std::size_t after;
        UChar32 nc = code_point_at(input, position, after);
        if (!is_valid_name_code_point(nc, position == start)) break;
        position = after;
      }
      // A ':' followed by no valid name code point is an error.
      if (position <= start) {
        if (!error(start, index)) return fail("invalid URL pattern: missing group name");
        continue;
      }
      add_default(TokenType::name, position, start);
    } else if (c == '(') {
      int depth = 1;
      std::size_t position = next, start = next;
      bool failed = false;
      while (position < n) {
        std::size_t after;
        UChar32 rc = code_point_at(input, position, after);
        // The group text must be ASCII and may not begin with '?', so "(?:a)" is rejected at the
        // outer level.
        if (rc > 0x7F || (position == start && rc == '?')) {
          failed = true;
          break;
        }
        if (rc == '\\') {
          if (after >= n) {
            failed = true;
            break;
          }
          std::size_t escaped_after;
          if (code_point_at(input, after, escaped_after) > 0x7F) {
            failed = true;
            break;
          }
          position = escaped_after;
          continue;
        }
        // A nested '(' is allowed only when '?' follows it: "(a(?:b))" is accepted and "(a(b))" is
        // rejected.
        if (rc == ')') {
          if (--depth == 0) {
            position = after;
            break;
          }
        } else if (rc == '(') {
          ++depth;
          if (after >= n) {
            failed = true;
            break;
          }
          std::size_t unused;
          if (code_point_at(input, after, unused) != '?') {
            failed = true;
            break;
          }
        }
        position = after;
      }
      // `position` is just past the closing ')', so a length of zero means "()". An unclosed group
      // leaves `depth` above zero.
      if (failed || depth != 0 || position - start - 1 == 0) {
        if (!error(start, index)) return fail("invalid URL pattern: bad regular expression group");
        continue;
      }
      // The value leaves out the closing parenthesis.
      add(TokenType::regexp, position, start, position - start - 1);
    } else {
      add_default(TokenType::character, next, index);
    }
  }
  // An end token is always appended, at the input length, which lets run() finish on it.
  tokens.push_back(Token{TokenType::end, index, {}});
  return tokens;
}

Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               const EncodingCallback& encode) {
  auto tokens = VELUN_TRY(tokenize(input, TokenizePolicy::strict));
  return PatternParser(std::move(tokens), options, encode).run();
}

// The result is anchored with ^ and $. A one-or-more group with prefix "/" and group text R gives
// "(?:\/((?:R)(?:\/(?:R))*))"; zero-or-more then adds "?".
std::string generate_regexp(const std::vector<Part>& parts, const PatternOptions& options) {
  std::string out = "^";
  for (const Part& part : parts) {
    const char* modifier = modifier_text(part.modifier);
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        out += escape_regexp_string(part.value);
      } else {
        out += "(?:" + escape_regexp_string(part.value) + ")" + modifier;
      }
      continue;
    }
    std::string regexp = part.value;
    if (part.type == PartType::segment_wildcard) regexp = segment_wildcard_regexp(options);
    if (part.type == PartType::full_wildcard) regexp = kFullWildcard;
    const bool single = part.modifier == Modifier::none || part.modifier == Modifier::optional;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (single) {
        // An optional single group keeps its modifier outside the capture, while a repeated one
        // wraps the whole repetition in a single capture.
        out += "(" + regexp + ")" + modifier;
      } else {
        out += "((?:" + regexp + ")" + modifier + ")";
      }
      continue;
    }
    std::string prefix = escape_regexp_string(part.prefix);
    std::string suffix = escape_regexp_string(part.suffix);
    if (single) {
      out += "(?:" + prefix + "(" + regexp + ")" + suffix + ")" + modifier;
      continue;
    }
    out += "(?:" + prefix + "((?:" + regexp + ")(?:" + suffix + prefix + "(?:" + regexp + "))*)" +
           suffix + ")";
    if (part.modifier == Modifier::zero_or_more) out += "?";
  }
  out += "$";
  return out;
}

// Escapes the characters that have meaning in pattern syntax, so "a:b" becomes "a\:b".
std::string escape_pattern_string(std::string_view input) {
  std::string out;
  for (char ch : input) {
    switch (ch) {
      case '+':
      case '*':
      case '?':
      case ':':
      case '{':
      case '}':
      case '(':
      case ')':
      case '\\':
        out += '\\';
        break;
      default:
        break;
    }
    out += ch;
  }
  return out;
}

}  // namespace velun::url::detail
