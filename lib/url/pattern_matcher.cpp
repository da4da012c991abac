#include "url/pattern_matcher.hpp"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

namespace velun::url::detail {
namespace {

using State = ComponentMatcher::State;
using Kind = State::Kind;

char fold(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }

// Thompson construction: a fragment is a start state and the dangling exits still to be joined.
struct Fragment {
  int start;
  std::vector<std::pair<int, bool>> exits;  // state, and whether the exit is its second branch
};

class Builder {
 public:
  Builder(std::vector<State>& states, std::vector<std::bitset<256>>& sets, bool ignore_case)
      : m_states(states), m_sets(sets), m_ignore_case(ignore_case) {}

  std::size_t size() const { return m_states.size(); }

  Fragment byte_set(std::bitset<256> bits) {
    if (m_ignore_case) {
      for (int c = 'a'; c <= 'z'; ++c) {
        if (bits[static_cast<std::size_t>(c)] || bits[static_cast<std::size_t>(c - 32)]) {
          bits.set(static_cast<std::size_t>(c));
          bits.set(static_cast<std::size_t>(c - 32));
        }
      }
    }
    m_sets.push_back(bits);
    State state{Kind::set};
    state.set = static_cast<int>(m_sets.size()) - 1;
    int s = add(state);
    return {s, {{s, false}}};
  }
  Fragment alternation(Fragment a, Fragment b) {
    int s = add({Kind::split, 0, a.start, b.start});
    a.exits.insert(a.exits.end(), b.exits.begin(), b.exits.end());
    return {s, std::move(a.exits)};
  }

  Fragment literal(std::string_view text) {
    if (text.empty()) {
      int s = add({Kind::jump});
      return {s, {{s, false}}};
    }
    Fragment out{-1, {}};
    for (char ch : text) {
      int s = add({Kind::byte, static_cast<unsigned char>(m_ignore_case ? fold(ch) : ch)});
      if (out.start < 0) {
        out.start = s;
      } else {
        join(out.exits, s);
      }
      out.exits = {{s, false}};
    }
    return out;
  }
  Fragment byte_class(Kind kind, unsigned char byte = 0) {
    int s = add({kind, byte});
    return {s, {{s, false}}};
  }
  Fragment sequence(Fragment a, Fragment b) {
    join(a.exits, b.start);
    return {a.start, std::move(b.exits)};
  }
  Fragment star(Fragment a) {
    int s = add({Kind::split, 0, a.start});
    join(a.exits, s);
    return {s, {{s, true}}};
  }
  Fragment plus(Fragment a) {
    int s = add({Kind::split, 0, a.start});
    join(a.exits, s);
    return {a.start, {{s, true}}};
  }
  Fragment optional(Fragment a) {
    int s = add({Kind::split, 0, a.start});
    a.exits.emplace_back(s, true);
    return {s, std::move(a.exits)};
  }
  Fragment apply(Modifier modifier, Fragment a) {
    switch (modifier) {
      case Modifier::optional:
        return optional(std::move(a));
      case Modifier::zero_or_more:
        return star(std::move(a));
      case Modifier::one_or_more:
        return plus(std::move(a));
      case Modifier::none:
        break;
    }
    return a;
  }
  int finish(Fragment a) {
    int s = add({Kind::match});
    join(a.exits, s);
    return a.start;
  }

 private:
  int add(State state) {
    m_states.push_back(state);
    return static_cast<int>(m_states.size()) - 1;
  }
  void join(const std::vector<std::pair<int, bool>>& exits, int target) {
    for (auto [state, second] : exits)
      (second ? m_states[state].out1 : m_states[state].out) = target;
  }
  std::vector<State>& m_states;
  std::vector<std::bitset<256>>& m_sets;
  bool m_ignore_case;
};

std::bitset<256> byte_range(int first, int last) {
  std::bitset<256> bits;
  for (int b = first; b <= last; ++b) bits.set(static_cast<std::size_t>(b));
  return bits;
}

void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A regular expression read into a tree, so that bounded repeats can emit their operand again.
struct Node {
  enum class Type : unsigned char { literal, set, sequence, alternation, repeat };
  explicit Node(Type node_type) : type(node_type) {}

  Type type;
  std::string text;            // literal bytes
  icu::UnicodeSet chars;       // set: the code points it matches
  std::vector<Node> children;  // sequence, alternation; repeat has one
  int min = 0, max = -1;       // repeat; -1 is unbounded
};

// The binary properties a JavaScript property escape may name, long and short names.
constexpr std::string_view kBinaryProperties[] = {"ASCII_Hex_Digit",
                                                  "AHex",
                                                  "Alphabetic",
                                                  "Alpha",
                                                  "Bidi_Control",
                                                  "Bidi_C",
                                                  "Bidi_Mirrored",
                                                  "Bidi_M",
                                                  "Case_Ignorable",
                                                  "CI",
                                                  "Cased",
                                                  "Changes_When_Casefolded",
                                                  "CWCF",
                                                  "Changes_When_Casemapped",
                                                  "CWCM",
                                                  "Changes_When_Lowercased",
                                                  "CWL",
                                                  "Changes_When_NFKC_Casefolded",
                                                  "CWKCF",
                                                  "Changes_When_Titlecased",
                                                  "CWT",
                                                  "Changes_When_Uppercased",
                                                  "CWU",
                                                  "Dash",
                                                  "Default_Ignorable_Code_Point",
                                                  "DI",
                                                  "Deprecated",
                                                  "Dep",
                                                  "Diacritic",
                                                  "Dia",
                                                  "Emoji",
                                                  "Emoji_Component",
                                                  "EComp",
                                                  "Emoji_Modifier",
                                                  "EMod",
                                                  "Emoji_Modifier_Base",
                                                  "EBase",
                                                  "Emoji_Presentation",
                                                  "EPres",
                                                  "Extended_Pictographic",
                                                  "ExtPict",
                                                  "Extender",
                                                  "Ext",
                                                  "Grapheme_Base",
                                                  "Gr_Base",
                                                  "Grapheme_Extend",
                                                  "Gr_Ext",
                                                  "Hex_Digit",
                                                  "Hex",
                                                  "IDS_Binary_Operator",
                                                  "IDSB",
                                                  "IDS_Trinary_Operator",
                                                  "IDST",
                                                  "ID_Continue",
                                                  "IDC",
                                                  "ID_Start",
                                                  "IDS",
                                                  "Ideographic",
                                                  "Ideo",
                                                  "Join_Control",
                                                  "Join_C",
                                                  "Logical_Order_Exception",
                                                  "LOE",
                                                  "Lowercase",
                                                  "Lower",
                                                  "Math",
                                                  "Noncharacter_Code_Point",
                                                  "NChar",
                                                  "Pattern_Syntax",
                                                  "Pat_Syn",
                                                  "Pattern_White_Space",
                                                  "Pat_WS",
                                                  "Quotation_Mark",
                                                  "QMark",
                                                  "Radical",
                                                  "Regional_Indicator",
                                                  "RI",
                                                  "Sentence_Terminal",
                                                  "STerm",
                                                  "Soft_Dotted",
                                                  "SD",
                                                  "Terminal_Punctuation",
                                                  "Term",
                                                  "Unified_Ideograph",
                                                  "UIdeo",
                                                  "Uppercase",
                                                  "Upper",
                                                  "Variation_Selector",
                                                  "VS",
                                                  "White_Space",
                                                  "space",
                                                  "XID_Continue",
                                                  "XIDC",
                                                  "XID_Start",
                                                  "XIDS"};

// Properties whose values include strings: valid in this mode, refused by this matcher.
constexpr std::string_view kStringProperties[] = {"Basic_Emoji",
                                                  "Emoji_Keycap_Sequence",
                                                  "RGI_Emoji_Modifier_Sequence",
                                                  "RGI_Emoji_Flag_Sequence",
                                                  "RGI_Emoji_Tag_Sequence",
                                                  "RGI_Emoji_ZWJ_Sequence",
                                                  "RGI_Emoji"};

// Whether `value` is, byte for byte, one of the names of `property`'s value `code`; JavaScript
// matches property names exactly, where ICU would also take loose spellings.
bool is_exact_value_name(UProperty property, std::int32_t code, std::string_view value) {
  for (int choice = U_SHORT_PROPERTY_NAME;; ++choice) {
    const char* name =
        u_getPropertyValueName(property, code, static_cast<UPropertyNameChoice>(choice));
    if (name == nullptr) {
      if (choice > U_LONG_PROPERTY_NAME) return false;
      continue;
    }
    if (value == name) return true;
  }
}

// Reads the ECMAScript pattern of a regular-expression group with the grammar of JavaScript's
// Unicode-sets ("v") mode, minus what an automaton cannot run (lookaround, back references,
// anchors, word boundaries) and strings in classes; those are refused. Under `ignore_case` every
// set is closed under case before a complement or a set operation, so a negated class excludes
// both cases of what it lists.
class RegexpReader {
 public:
  RegexpReader(std::string_view text, bool ignore_case)
      : m_text(text), m_ignore_case(ignore_case) {}

  Result<Node> read() {
    Node node = VELUN_TRY(disjunction(0));
    if (m_pos != m_text.size()) return error("unbalanced \")\"");
    return node;
  }

 private:
  static std::unexpected<Error> error(std::string_view what) {
    return fail("invalid URL pattern: regular expression: " + std::string(what));
  }
  static std::unexpected<Error> unsupported(std::string_view what) {
    return error(std::string(what) + " are not supported");
  }
  bool at(char ch) const { return m_pos < m_text.size() && m_text[m_pos] == ch; }
  bool at_pair(char ch) const {
    return at(ch) && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == ch;
  }

  icu::UnicodeSet folded(icu::UnicodeSet set) const {
    if (m_ignore_case) {
      set.closeOver(USET_CASE_INSENSITIVE);
      set.removeAllStrings();
    }
    return set;
  }
  Node set_node(icu::UnicodeSet set) const {
    Node node{Node::Type::set};
    node.chars = std::move(set);
    return node;
  }
  // One code point as an atom; under ignore_case a non-ASCII one becomes the set of its cases
  // (U+212A KELVIN SIGN matches "k").
  Node code_point_node(UChar32 cp) const {
    if (m_ignore_case && cp >= 0x80) return set_node(folded(icu::UnicodeSet(cp, cp)));
    Node node{Node::Type::literal};
    append_utf8(static_cast<char32_t>(cp), node.text);
    return node;
  }

  Result<Node> disjunction(int depth) {
    if (depth > 100) return error("nested too deeply");
    Node first = VELUN_TRY(alternative(depth));
    if (!at('|')) return first;
    Node alt{Node::Type::alternation};
    alt.children.push_back(std::move(first));
    while (at('|')) {
      ++m_pos;
      alt.children.push_back(VELUN_TRY(alternative(depth)));
    }
    return alt;
  }

  Result<Node> alternative(int depth) {
    Node seq{Node::Type::sequence};
    while (m_pos < m_text.size() && !at('|') && !at(')')) {
      Node atom = VELUN_TRY(read_atom(depth));
      seq.children.push_back(VELUN_TRY(quantified(std::move(atom))));
    }
    return seq;
  }

  Result<Node> quantified(Node atom) {
    int min = 1, max = 1;
    if (at('*')) {
      min = 0, max = -1;
    } else if (at('+')) {
      min = 1, max = -1;
    } else if (at('?')) {
      min = 0, max = 1;
    } else if (at('{')) {
      std::size_t save = m_pos;
      ++m_pos;
      auto number = [&]() -> int {
        int value = -1;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
          value = std::min((value < 0 ? 0 : value) * 10 + (m_text[m_pos] - '0'), 100000);
          ++m_pos;
        }
        return value;
      };
      min = number();
      max = min;
      if (min >= 0 && at(',')) {
        ++m_pos;
        max = number();
        if (max < 0)
          max = -1;
        else if (max < min)
          return error("repeat bounds out of order");
      }
      if (min < 0 || !at('}')) {
        m_pos = save;
        return error("bad repeat");
      }
      if (min > 1000 || max > 1000) return error("repeat too large");
    } else {
      return atom;
    }
    ++m_pos;
    if (at('?')) ++m_pos;  // a lazy repeat matches the same set of inputs
    Node repeat{Node::Type::repeat};
    repeat.min = min;
    repeat.max = max;
    repeat.children.push_back(std::move(atom));
    return repeat;
  }

  Result<Node> read_atom(int depth) {
    char ch = m_text[m_pos];
    switch (ch) {
      case '(': {
        ++m_pos;
        if (at('?')) {
          ++m_pos;
          const bool look_behind = at('<') && m_pos + 1 < m_text.size() &&
                                   (m_text[m_pos + 1] == '=' || m_text[m_pos + 1] == '!');
          if (at(':')) {
            ++m_pos;
          } else if (at('=') || at('!') || look_behind) {
            return unsupported("lookarounds");
          } else if (at('<')) {
            // A named group captures like any group; the name does not change what matches.
            std::size_t close = m_text.find('>', m_pos);
            if (close == std::string_view::npos || close == m_pos + 1)
              return error("bad group name");
            m_pos = close + 1;
          } else {
            return error("bad group");
          }
        }
        Node inner = VELUN_TRY(disjunction(depth + 1));
        if (!at(')')) return error("missing \")\"");
        ++m_pos;
        return inner;
      }
      case '.': {
        ++m_pos;
        icu::UnicodeSet any(0, 0x10FFFF);
        for (UChar32 line_end : {0x0A, 0x0D, 0x2028, 0x2029}) any.remove(line_end);
        return set_node(std::move(any));
      }
      case '[':
        return set_node(VELUN_TRY(read_class(depth)));
      case '\\':
        return read_escape();
      case '^':
      case '$':
        return unsupported("anchors");
      case '*':
      case '+':
      case '?':
      case '{':
      case '}':
      case ']':
      case ')':
      case '|':
        return error("unexpected character");
      default:
        break;
    }
    return code_point_node(next_code_point());
  }

  UChar32 next_code_point() {
    std::int32_t i = static_cast<std::int32_t>(m_pos);
    UChar32 cp;
    U8_NEXT(m_text.data(), i, static_cast<std::int32_t>(m_text.size()), cp);
    m_pos = static_cast<std::size_t>(i);
    return cp < 0 ? 0xFFFD : cp;
  }

  // An escape outside a class.
  Result<Node> read_escape() {
    ++m_pos;
    if (m_pos >= m_text.size()) return error("trailing \"\\\"");
    const char ch = m_text[m_pos];
    if (std::string_view("dDwWsSpP").find(ch) != std::string_view::npos) {
      return set_node(VELUN_TRY(class_escape()));
    }
    if (ch == 'b' || ch == 'B') return unsupported("word boundaries");
    if (ch == 'k' || (ch >= '1' && ch <= '9')) return unsupported("back references");
    return code_point_node(VELUN_TRY(character_escape()));
  }

  // The escape of one code point, the backslash read; "\-" and the like are the class's own.
  Result<UChar32> character_escape() {
    const char ch = m_text[m_pos++];
    auto hex = [&](std::size_t digits) -> Result<UChar32> {
      if (m_pos + digits > m_text.size()) return error("bad escape");
      UChar32 value = 0;
      for (std::size_t i = 0; i < digits; ++i) {
        char d = m_text[m_pos + i];
        if (!is_hex(d)) return error("bad escape");
        value = value * 16 + hex_digit(d);
      }
      m_pos += digits;
      return value;
    };
    switch (ch) {
      case 't':
        return '\t';
      case 'n':
        return '\n';
      case 'v':
        return '\v';
      case 'f':
        return '\f';
      case 'r':
        return '\r';
      case 'c':
        if (m_pos < m_text.size() &&
            ((m_text[m_pos] | 0x20) >= 'a' && (m_text[m_pos] | 0x20) <= 'z'))
          return m_text[m_pos++] % 32;
        return error("bad escape");
      case '0':
        if (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
          return error("octal escapes are not allowed");
        }
        return 0;
      case 'x':
        return hex(2);
      case 'u': {
        if (at('{')) {
          ++m_pos;
          std::size_t close = m_text.find('}', m_pos);
          if (close == std::string_view::npos || close == m_pos || close - m_pos > 6) {
            return error("bad escape");
          }
          UChar32 value = VELUN_TRY(hex(close - m_pos));
          ++m_pos;
          if (value > 0x10FFFF) return error("bad escape");
          return value;
        }
        UChar32 value = VELUN_TRY(hex(4));
        // A surrogate pair written as two escapes is one code point.
        if (U16_IS_LEAD(value) && m_text.substr(m_pos, 2) == "\\u") {
          std::size_t save = m_pos;
          m_pos += 2;
          auto trail = hex(4);
          if (trail && U16_IS_TRAIL(*trail)) return U16_GET_SUPPLEMENTARY(value, *trail);
          m_pos = save;
        }
        return value;
      }
      default:
        if (std::string_view("^$\\.*+?()[]{}|/").find(ch) != std::string_view::npos) {
          return static_cast<UChar32>(ch);
        }
        return error("bad escape");
    }
  }

  // \d \D \w \W \s \S \p{...} \P{...}, the backslash read.
  Result<icu::UnicodeSet> class_escape() {
    const char ch = m_text[m_pos++];
    icu::UnicodeSet set;
    switch (ch | 0x20) {
      case 'd':
        set.add('0', '9');
        break;
      case 'w':
        set.add('a', 'z').add('A', 'Z').add('0', '9').add('_');
        break;
      case 's':
        for (UChar32 space : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2028, 0x2029,
                              0x202F, 0x205F, 0x3000, 0xFEFF}) {
          set.add(space);
        }
        set.add(0x2000, 0x200A);
        break;
      default:
        set = VELUN_TRY(property(ch == 'P'));
        break;
    }
    set = folded(std::move(set));
    if (ch >= 'A' && ch <= 'Z') set.complement();
    return set;
  }

  // The braces of \p or \P.
  Result<icu::UnicodeSet> property(bool negated) {
    if (!at('{')) return error("bad property escape");
    std::size_t close = m_text.find('}', m_pos);
    if (close == std::string_view::npos) return error("bad property escape");
    std::string_view body = m_text.substr(m_pos + 1, close - m_pos - 1);
    m_pos = close + 1;
    std::string_view name = body, value;
    if (std::size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    for (char c : body) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '=')) {
        return error("bad property escape");
      }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set;
    auto by_value = [&](UProperty prop, std::string_view text) -> bool {
      // Script extensions take the names of scripts.
      const UProperty names = prop == UCHAR_SCRIPT_EXTENSIONS ? UCHAR_SCRIPT : prop;
      const std::string copy(text);
      std::int32_t code = u_getPropertyValueEnum(names, copy.c_str());
      if (code == UCHAR_INVALID_CODE || !is_exact_value_name(names, code, text)) return false;
      set.applyIntPropertyValue(prop, code, status);
      return U_SUCCESS(status);
    };
    if (!value.empty() || body.find('=') != std::string_view::npos) {
      UProperty prop = UCHAR_INVALID_CODE;
      if (name == "General_Category" || name == "gc") prop = UCHAR_GENERAL_CATEGORY_MASK;
      if (name == "Script" || name == "sc") prop = UCHAR_SCRIPT;
      if (name == "Script_Extensions" || name == "scx") prop = UCHAR_SCRIPT_EXTENSIONS;
      if (prop != UCHAR_INVALID_CODE && by_value(prop, value)) return set;
      return error("unknown property \"" + std::string(body) + "\"");
    }
    if (name == "Any") return icu::UnicodeSet(0, 0x10FFFF);
    if (name == "ASCII") return icu::UnicodeSet(0, 0x7F);
    if (name == "Assigned") {
      by_value(UCHAR_GENERAL_CATEGORY_MASK, "Cn");
      return set.complement();
    }
    if (by_value(UCHAR_GENERAL_CATEGORY_MASK, name)) return set;
    for (std::string_view binary : kBinaryProperties) {
      if (name != binary) continue;
      const std::string copy(name);
      set.applyIntPropertyValue(u_getPropertyEnum(copy.c_str()), 1, status);
      if (U_FAILURE(status)) break;
      return set;
    }
    for (std::string_view strings : kStringProperties) {
      if (name == strings && !negated) return unsupported("properties of strings");
    }
    return error("unknown property \"" + std::string(body) + "\"");
  }

  // A class, "[" to "]": a union of characters, ranges, escapes and nested classes, or an
  // intersection ("&&") or a subtraction ("--") of operands.
  Result<icu::UnicodeSet> read_class(int depth) {
    if (depth > 100) return error("nested too deeply");
    ++m_pos;
    const bool negated = at('^');
    if (negated) ++m_pos;
    icu::UnicodeSet set;
    if (!at(']')) {
      Operand first = VELUN_TRY(class_operand(depth));
      if (at_pair('&') || at_pair('-')) {
        set = VELUN_TRY(class_operation(std::move(first.set), depth));
      } else {
        set = VELUN_TRY(class_union(std::move(first), depth));
      }
    }
    if (!at(']')) return error("missing \"]\"");
    ++m_pos;
    if (negated) set.complement();
    return set;
  }

  struct Operand {
    icu::UnicodeSet set;
    std::optional<UChar32> single;  // the code point, when the operand is one character
  };

  Result<icu::UnicodeSet> class_union(Operand current, int depth) {
    icu::UnicodeSet set;
    while (true) {
      if (current.single && at('-') && !at_pair('-')) {
        ++m_pos;
        Operand last = VELUN_TRY(class_operand(depth));
        if (!last.single) return error("a class range needs a character at each end");
        if (*last.single < *current.single) return error("bad class range");
        set.addAll(folded(icu::UnicodeSet(*current.single, *last.single)));
      } else {
        set.addAll(current.set);
      }
      if (at(']')) return set;
      if (at_pair('&') || at_pair('-')) return error("class set operators mixed with a union");
      current = VELUN_TRY(class_operand(depth));
    }
  }

  Result<icu::UnicodeSet> class_operation(icu::UnicodeSet set, int depth) {
    const char op = m_text[m_pos];
    while (at_pair(op)) {
      m_pos += 2;
      if (at(op)) return error("bad class set operator");
      Operand next = VELUN_TRY(class_operand(depth));
      if (op == '&')
        set.retainAll(next.set);
      else
        set.removeAll(next.set);
    }
    if (!at(']')) return error("class set operators must not be mixed");
    return set;
  }

  Result<Operand> class_operand(int depth) {
    if (m_pos >= m_text.size()) return error("missing \"]\"");
    auto character = [this](UChar32 cp) { return Operand{folded(icu::UnicodeSet(cp, cp)), cp}; };
    const char ch = m_text[m_pos];
    if (ch == '[') return Operand{VELUN_TRY(read_class(depth + 1)), std::nullopt};
    if (ch == '\\') {
      ++m_pos;
      if (m_pos >= m_text.size()) return error("trailing \"\\\"");
      const char escaped = m_text[m_pos];
      if (escaped == 'q') return Operand{VELUN_TRY(string_disjunction()), std::nullopt};
      if (std::string_view("dDwWsSpP").find(escaped) != std::string_view::npos) {
        return Operand{VELUN_TRY(class_escape()), std::nullopt};
      }
      if (escaped == 'b') {
        ++m_pos;
        return character('\b');
      }
      if (std::string_view("&-!#%,:;<=>@`~").find(escaped) != std::string_view::npos) {
        ++m_pos;
        return character(static_cast<UChar32>(escaped));
      }
      return character(VELUN_TRY(character_escape()));
    }
    if (std::string_view("()[]{}/-\\|").find(ch) != std::string_view::npos) {
      return error(std::string("\"") + ch + "\" must be escaped in a class");
    }
    if (std::string_view("&!#$%*+,.:;<=>?@^`~").find(ch) != std::string_view::npos && at_pair(ch)) {
      return error(std::string("\"") + ch + ch + "\" is reserved in a class");
    }
    return character(next_code_point());
  }

  // \q{a|b|...}: strings of one code point each join the class; longer or empty strings would
  // need an automaton that reads a class as strings, and are refused.
  Result<icu::UnicodeSet> string_disjunction() {
    ++m_pos;
    if (!at('{')) return error("bad escape");
    ++m_pos;
    icu::UnicodeSet set;
    int length = 0;
    while (true) {
      if (m_pos >= m_text.size()) return error("missing \"}\"");
      if (at('|') || at('}')) {
        if (length != 1) return unsupported("strings in a class");
        length = 0;
        if (at('}')) break;
        ++m_pos;
        continue;
      }
      UChar32 cp;
      if (at('\\')) {
        ++m_pos;
        if (m_pos >= m_text.size()) return error("trailing \"\\\"");
        const char escaped = m_text[m_pos];
        if (escaped == 'b' ||
            std::string_view("&-!#%,:;<=>@`~").find(escaped) != std::string_view::npos) {
          ++m_pos;
          cp = escaped == 'b' ? '\b' : escaped;
        } else {
          cp = VELUN_TRY(character_escape());
        }
      } else if (std::string_view("()[]{}/-\\|").find(m_text[m_pos]) != std::string_view::npos) {
        return error(std::string("\"") + m_text[m_pos] + "\" must be escaped in a class");
      } else {
        cp = next_code_point();
      }
      set.add(cp);
      ++length;
    }
    ++m_pos;
    return folded(std::move(set));
  }

  static bool is_hex(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
  }
  static int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    return (ch | 0x20) - 'a' + 10;
  }

  std::string_view m_text;
  bool m_ignore_case;
  std::size_t m_pos = 0;
};

// A sequence of byte ranges that spells the UTF-8 of a run of code points.
using ByteRange = std::pair<unsigned char, unsigned char>;

// Splits [lo, hi] (one UTF-8 length, no surrogates) into runs whose UTF-8 forms vary in each byte
// independently, each one sequence of byte ranges.
void utf8_sequences(UChar32 lo, UChar32 hi, std::vector<std::vector<ByteRange>>& out) {
  for (UChar32 limit : {0x7F, 0x7FF, 0xFFFF}) {
    if (lo <= limit && hi > limit) {
      utf8_sequences(lo, limit, out);
      utf8_sequences(limit + 1, hi, out);
      return;
    }
  }
  const int length = U8_LENGTH(lo);
  for (int i = 1; i < length; ++i) {
    const UChar32 mask = (1 << (6 * i)) - 1;
    if ((lo & ~mask) != (hi & ~mask)) {
      if ((lo & mask) != 0) {
        utf8_sequences(lo, lo | mask, out);
        utf8_sequences((lo | mask) + 1, hi, out);
        return;
      }
      if ((hi & mask) != mask) {
        utf8_sequences(lo, (hi & ~mask) - 1, out);
        utf8_sequences(hi & ~mask, hi, out);
        return;
      }
    }
  }
  std::string first, last;
  append_utf8(static_cast<char32_t>(lo), first);
  append_utf8(static_cast<char32_t>(hi), last);
  std::vector<ByteRange> sequence;
  for (std::size_t i = 0; i < first.size(); ++i) {
    sequence.emplace_back(static_cast<unsigned char>(first[i]),
                          static_cast<unsigned char>(last[i]));
  }
  out.push_back(std::move(sequence));
}

// The sequences merged on their common leading ranges, so that the automaton tries each lead
// byte range once; siblings that continue alike are then merged into one byte set.
struct Utf8Trie {
  ByteRange range{};
  std::bitset<256> bytes;
  std::vector<Utf8Trie> children;
};

bool same_shape(const std::vector<Utf8Trie>& a, const std::vector<Utf8Trie>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].bytes != b[i].bytes || !same_shape(a[i].children, b[i].children)) return false;
  }
  return true;
}

void merge_siblings(std::vector<Utf8Trie>& nodes) {
  std::vector<Utf8Trie> merged;
  for (Utf8Trie& node : nodes) {
    node.bytes = byte_range(node.range.first, node.range.second);
    merge_siblings(node.children);
    auto same = std::find_if(merged.begin(), merged.end(), [&](const Utf8Trie& other) {
      return same_shape(other.children, node.children);
    });
    if (same != merged.end())
      same->bytes |= node.bytes;
    else
      merged.push_back(std::move(node));
  }
  nodes = std::move(merged);
}

// Emits `nodes`; a continuation already emitted (most are runs of continuation bytes) is shared.
Fragment trie_fragment(const std::vector<Utf8Trie>& nodes, Builder& build,
                       std::vector<std::pair<const std::vector<Utf8Trie>*, Fragment>>& emitted) {
  for (const auto& [shape, fragment] : emitted) {
    if (same_shape(*shape, nodes)) return fragment;
  }
  std::optional<Fragment> out;
  for (const Utf8Trie& node : nodes) {
    Fragment piece = build.byte_set(node.bytes);
    if (!node.children.empty()) {
      piece = build.sequence(std::move(piece), trie_fragment(node.children, build, emitted));
    }
    out = out ? build.alternation(std::move(*out), std::move(piece)) : std::move(piece);
  }
  emitted.emplace_back(&nodes, *out);
  return std::move(*out);
}

// Any one non-ASCII code point, as a well-formed UTF-8 sequence.
Fragment non_ascii_code_point(Builder& build) {
  const auto tail = byte_range(0x80, 0xBF);
  Fragment two = build.sequence(build.byte_set(byte_range(0xC2, 0xDF)), build.byte_set(tail));
  Fragment three = build.sequence(build.byte_set(byte_range(0xE0, 0xEF)), build.byte_set(tail));
  three = build.sequence(std::move(three), build.byte_set(tail));
  Fragment four = build.sequence(build.byte_set(byte_range(0xF0, 0xF4)), build.byte_set(tail));
  four = build.sequence(std::move(four), build.byte_set(tail));
  four = build.sequence(std::move(four), build.byte_set(tail));
  return build.alternation(build.alternation(std::move(two), std::move(three)), std::move(four));
}

// One code point of `chars`, read as its UTF-8 bytes.
Fragment code_point_set(const icu::UnicodeSet& chars, Builder& build) {
  std::bitset<256> ascii;
  for (UChar32 c = 0; c < 0x80; ++c) {
    if (chars.contains(c)) ascii.set(static_cast<std::size_t>(c));
  }
  icu::UnicodeSet wide(chars);
  wide.remove(0, 0x7F).remove(0xD800, 0xDFFF);  // surrogates have no UTF-8 form
  if (wide.isEmpty()) return build.byte_set(ascii);
  if (wide.contains(0x80, 0xD7FF) && wide.contains(0xE000, 0x10FFFF)) {
    return build.alternation(build.byte_set(ascii), non_ascii_code_point(build));
  }
  std::vector<Utf8Trie> trie;
  std::vector<std::vector<ByteRange>> sequences;
  for (std::int32_t i = 0; i < wide.getRangeCount(); ++i) {
    sequences.clear();
    utf8_sequences(wide.getRangeStart(i), wide.getRangeEnd(i), sequences);
    // Sequences come in code point order, so a shared prefix is always the last branch.
    for (const auto& sequence : sequences) {
      std::vector<Utf8Trie>* level = &trie;
      for (const ByteRange& range : sequence) {
        if (level->empty() || level->back().range != range) level->push_back({range, {}, {}});
        level = &level->back().children;
      }
    }
  }
  merge_siblings(trie);
  std::vector<std::pair<const std::vector<Utf8Trie>*, Fragment>> emitted;
  Fragment wide_fragment = trie_fragment(trie, build, emitted);
  if (ascii.none()) return wide_fragment;
  return build.alternation(build.byte_set(ascii), std::move(wide_fragment));
}

// Bounded repeats copy their operand, so the automaton is capped to keep compiling cheap.
constexpr std::size_t kMaxStates = 200000;

Result<Fragment> emit(const Node& node, Builder& build) {
  if (build.size() > kMaxStates) return fail("invalid URL pattern: regular expression too large");
  switch (node.type) {
    case Node::Type::literal:
      return build.literal(node.text);
    case Node::Type::set:
      return code_point_set(node.chars, build);
    case Node::Type::sequence: {
      Fragment out = build.literal("");
      for (const Node& child : node.children) {
        out = build.sequence(std::move(out), VELUN_TRY(emit(child, build)));
      }
      return out;
    }
    case Node::Type::alternation: {
      Fragment out = VELUN_TRY(emit(node.children[0], build));
      for (std::size_t i = 1; i < node.children.size(); ++i) {
        out = build.alternation(std::move(out), VELUN_TRY(emit(node.children[i], build)));
      }
      return out;
    }
    case Node::Type::repeat: {
      const Node& child = node.children[0];
      Fragment out = build.literal("");
      for (int i = 0; i < node.min; ++i) {
        out = build.sequence(std::move(out), VELUN_TRY(emit(child, build)));
      }
      if (node.max < 0)
        return build.sequence(std::move(out), build.star(VELUN_TRY(emit(child, build))));
      for (int i = node.min; i < node.max; ++i) {
        out = build.sequence(std::move(out), build.optional(VELUN_TRY(emit(child, build))));
      }
      return out;
    }
  }
  return build.literal("");
}

}  // namespace

Result<ComponentMatcher> ComponentMatcher::compile(const std::vector<Part>& parts,
                                                   const PatternOptions& options) {
  ComponentMatcher matcher;
  matcher.m_ignore_case = options.ignore_case;
  Builder build(matcher.m_states, matcher.m_sets, options.ignore_case);
  // One wildcard value: a segment is one or more bytes other than the delimiter, a full wildcard
  // any run of bytes.
  auto wildcard = [&](const Part& part) -> Result<Fragment> {
    if (part.type == PartType::regexp) {
      Node node = VELUN_TRY(RegexpReader(part.value, options.ignore_case).read());
      return emit(node, build);
    }
    if (part.type == PartType::full_wildcard) return build.star(build.byte_class(Kind::any));
    if (options.delimiter.empty()) return build.plus(build.byte_class(Kind::any));
    return build.plus(
        build.byte_class(Kind::not_byte, static_cast<unsigned char>(options.delimiter[0])));
  };
  Fragment whole = build.literal("");
  for (const Part& part : parts) {
    Fragment piece{-1, {}};
    if (part.type == PartType::fixed_text) {
      piece = build.apply(part.modifier, build.literal(part.value));
    } else if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
      piece = build.sequence(build.literal(part.prefix), VELUN_TRY(wildcard(part)));
      piece =
          build.apply(part.modifier, build.sequence(std::move(piece), build.literal(part.suffix)));
    } else if (part.prefix.empty() && part.suffix.empty()) {
      piece = build.apply(part.modifier, VELUN_TRY(wildcard(part)));
    } else {
      // prefix value (suffix prefix value)* suffix, all optional for zero-or-more.
      Fragment repeat = build.sequence(build.literal(part.suffix), build.literal(part.prefix));
      repeat = build.star(build.sequence(std::move(repeat), VELUN_TRY(wildcard(part))));
      piece = build.sequence(build.literal(part.prefix), VELUN_TRY(wildcard(part)));
      piece = build.sequence(std::move(piece), std::move(repeat));
      piece = build.sequence(std::move(piece), build.literal(part.suffix));
      if (part.modifier == Modifier::zero_or_more) piece = build.optional(std::move(piece));
    }
    whole = build.sequence(std::move(whole), std::move(piece));
  }
  matcher.m_start = build.finish(std::move(whole));
  if (matcher.m_states.size() <= 64) matcher.prepare_small();
  return matcher;
}

void ComponentMatcher::prepare_small() {
  const std::size_t count = m_states.size();
  m_closure.assign(count, 0);
  for (std::size_t from = 0; from < count; ++from) {
    std::uint64_t seen = 0;
    std::vector<int> stack{static_cast<int>(from)};
    while (!stack.empty()) {
      int s = stack.back();
      stack.pop_back();
      if (s < 0 || (seen >> s & 1) != 0) continue;
      seen |= std::uint64_t{1} << s;
      const State& state = m_states[static_cast<std::size_t>(s)];
      if (state.kind == Kind::split) {
        stack.push_back(state.out1);
        stack.push_back(state.out);
      } else if (state.kind == Kind::jump) {
        stack.push_back(state.out);
      }
    }
    m_closure[from] = seen;
    if (m_states[from].kind == Kind::match) m_match_set |= std::uint64_t{1} << from;
  }
  m_start_set = m_closure[static_cast<std::size_t>(m_start)];
}

bool ComponentMatcher::matches_small(std::string_view input) const {
  std::uint64_t current = m_start_set;
  for (char ch : input) {
    const auto byte = static_cast<unsigned char>(m_ignore_case ? fold(ch) : ch);
    std::uint64_t next = 0;
    for (std::uint64_t rest = current; rest != 0; rest &= rest - 1) {
      const State& state = m_states[static_cast<std::size_t>(__builtin_ctzll(rest))];
      bool accepts = (state.kind == Kind::byte && state.byte == byte) || state.kind == Kind::any ||
                     (state.kind == Kind::not_byte && state.byte != byte) ||
                     (state.kind == Kind::set && m_sets[static_cast<std::size_t>(state.set)][byte]);
      if (accepts && state.out >= 0) next |= m_closure[static_cast<std::size_t>(state.out)];
    }
    if (next == 0) return false;
    current = next;
  }
  return (current & m_match_set) != 0;
}

bool ComponentMatcher::matches(std::string_view input) const {
  if (!m_closure.empty()) return matches_small(input);
  const std::size_t count = m_states.size();
  std::vector<int> current, next, stack;
  std::vector<std::size_t> mark(count, 0);
  std::size_t generation = 0;
  // Adds `from` and every state reachable from it without reading a byte.
  auto add = [&](std::vector<int>& list, int from) {
    stack.push_back(from);
    while (!stack.empty()) {
      int s = stack.back();
      stack.pop_back();
      if (s < 0 || mark[static_cast<std::size_t>(s)] == generation) continue;
      mark[static_cast<std::size_t>(s)] = generation;
      const State& state = m_states[static_cast<std::size_t>(s)];
      if (state.kind == Kind::split) {
        stack.push_back(state.out1);
        stack.push_back(state.out);
      } else if (state.kind == Kind::jump) {
        stack.push_back(state.out);
      } else {
        list.push_back(s);
      }
    }
  };
  ++generation;
  add(current, m_start);
  for (char ch : input) {
    const auto byte = static_cast<unsigned char>(m_ignore_case ? fold(ch) : ch);
    ++generation;
    next.clear();
    for (int s : current) {
      const State& state = m_states[static_cast<std::size_t>(s)];
      bool accepts = (state.kind == Kind::byte && state.byte == byte) || state.kind == Kind::any ||
                     (state.kind == Kind::not_byte && state.byte != byte) ||
                     (state.kind == Kind::set && m_sets[static_cast<std::size_t>(state.set)][byte]);
      if (accepts) add(next, state.out);
    }
    current.swap(next);
    if (current.empty()) return false;
  }
  for (int s : current) {
    if (m_states[static_cast<std::size_t>(s)].kind == Kind::match) return true;
  }
  return false;
}

}  // namespace velun::url::detail
