// Reads the regular expression of a URL pattern's group into a tree of literals, code point sets,
// sequences, alternations and repeats, with the grammar of JavaScript's Unicode-sets ("v") mode.
// What an automaton cannot run (lookaround, back references, anchors, word boundaries), strings in
// classes, repeat bounds over 1,000 and nesting deeper than 100 levels are refused. Internal to
// lib/url.
#pragma once

#include <unicode/uniset.h>

#include <set>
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

// The names of the groups read so far. The groups of one component form one expression, in which
// a name may stand only once.
using GroupNames = std::set<std::u32string>;

// Under `ignore_case` every set is closed under case before a complement or a set operation, so a
// negated class excludes both cases of what it lists. The names of named groups join
// `group_names`; one that is already there is refused.
Result<RegexpNode> read_regexp(std::string_view text, bool ignore_case, GroupNames& group_names);

void append_utf8(char32_t cp, std::string& out);

}  // namespace velun::url::detail
