// Reads the regular expression of a URL pattern's group into a tree of literals, code point sets,
// sequences, alternations and repeats, with the grammar of JavaScript's Unicode-sets ("v") mode.
// What an automaton cannot run (lookaround, back references, anchors, word boundaries) and strings
// in classes are refused. Internal to lib/url.
#pragma once

#include <unicode/uniset.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velun::url::detail {

// A regular expression read into a tree, so that bounded repeats can emit their operand again.
struct RegexpNode {
  enum class Type : unsigned char { literal, set, sequence, alternation, repeat };
  explicit RegexpNode(Type node_type) : type(node_type) {}

  Type type;
  std::string text;                  // literal bytes
  icu::UnicodeSet chars;             // set: the code points it matches
  std::vector<RegexpNode> children;  // sequence, alternation; repeat has one
  int min = 0, max = -1;             // repeat; -1 is unbounded
};

// Under `ignore_case` every set is closed under case before a complement or a set operation, so a
// negated class excludes both cases of what it lists.
Result<RegexpNode> read_regexp(std::string_view text, bool ignore_case);

void append_utf8(char32_t cp, std::string& out);

}  // namespace velun::url::detail
