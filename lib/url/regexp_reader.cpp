/*
 * Parses the regular expression of a URL pattern group into a RegexpNode tree of literals,
 * code-point sets, sequences, alternations and repeats, with sets held as ICU UnicodeSets.
 * read_regexp builds a RegexpReader whose read runs a recursive descent: disjunction splits on
 * "|", alternative reads atoms, quantified wraps each atom at most once in a repeat, and read_atom
 * goes to groups, escapes and classes. Every method moves the one cursor m_pos through m_text, and
 * the first failure comes back as an error Result that VELUN_TRY passes up. Groups leave no node
 * of their own; their names go into the caller's GroupNames so that a repeated name is refused.
 */
#include "url/regexp_reader.hpp"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "url/code_point.hpp"

namespace velun::url::detail {

// Writes 1 to 4 UTF-8 bytes, chosen by the size of cp. For U+00E9: 0xE9 >> 6 is 3, giving 0xC3,
// and 0xE9 & 0x3F is 0x29, giving 0xA9.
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

namespace {

using Node = RegexpNode;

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
  // Tries the short name, the long name and then the further aliases in turn. A null at either of
  // the first two choices is skipped, because a value may lack one of them; past the long name,
  // the first null ends the search.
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
  // The reader keeps only a pointer to group_names, which must outlive it.
  RegexpReader(std::string_view text, bool ignore_case, GroupNames& group_names)
      : m_text(text), m_ignore_case(ignore_case), m_group_names(&group_names) {}

  Result<Node> read() {
    // disjunction stops at an unmatched ")" as well as at the end, so leftover text means a stray
    // ")". For "a)b" it stops at 1 of 3.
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
  // Used for the doubled "&&" and "--" operators of a class.
  bool at_pair(char ch) const {
    return at(ch) && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == ch;
  }

  // Case closure can add strings such as multi-character foldings. Removing them keeps every set a
  // set of single code points.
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
  // One code point as an atom; under ignore_case one with a case outside ASCII becomes the set of
  // its cases (U+212A KELVIN SIGN matches "k", and "s" matches U+017F LONG S).
  Node code_point_node(UChar32 cp) const {
    if (m_ignore_case) {
      icu::UnicodeSet cases = folded(icu::UnicodeSet(cp, cp));
      // Ranges are sorted, so the last range end is the highest case. For "k" the cases are K, k
      // and U+212A, so the result is a set. For "a" the cases are only A and a, so it stays the
      // literal "a".
      if (cp >= 0x80 || cases.getRangeEnd(cases.getRangeCount() - 1) >= 0x80) {
        return set_node(std::move(cases));
      }
    }
    Node node{Node::Type::literal};
    append_utf8(static_cast<char32_t>(cp), node.text);
    return node;
  }

  Result<Node> disjunction(int depth) {
    // The depth grows by one for each group and nested class, which bounds the recursion on
    // hostile nesting.
    if (depth > 100) return error("nested too deeply");
    Node first = VELUN_TRY(alternative(depth));
    // Without "|" the single alternative is returned as it is. "a|" yields an empty sequence as
    // its second branch, which matches the empty string.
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
    // The "|" or ")" that ends an alternative is left for the caller. Empty input gives an empty
    // sequence.
    while (m_pos < m_text.size() && !at('|') && !at(')')) {
      Node atom = VELUN_TRY(read_atom(depth));
      // Only one quantifier is taken, so in "a**" the second "*" reaches read_atom and is refused
      // as an unexpected character.
      seq.children.push_back(VELUN_TRY(quantified(std::move(atom))));
    }
    return seq;
  }

  Result<Node> quantified(Node atom) {
    int min = 1, max = 1;
    if (at('*')) {
      // A max of -1 means no upper bound.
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
          // Returns -1 when there are no digits. Values saturate at 100000, so a long digit run
          // cannot overflow an int.
          value = std::min((value < 0 ? 0 : value) * 10 + (m_text[m_pos] - '0'), 100000);
          ++m_pos;
        }
        return value;
      };
      min = number();
      max = min;
      // "{3}" gives 3 and 3, "{2,}" gives 2 and unbounded, and "{2,1}" is out of order. A lone "{"
      // or "{,3}" leaves min at -1 and is a bad repeat.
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
      // Bounds up to 100000 survive number, so this caps them well below that.
      if (min > 1000 || max > 1000) return error("repeat too large");
    } else {
      return atom;
    }
    // Consumes the quantifier's last character, which is "*", "+", "?" or "}".
    ++m_pos;
    if (at('?')) ++m_pos;  // a lazy repeat matches the same set of inputs
    Node repeat{Node::Type::repeat};
    repeat.min = min;
    repeat.max = max;
    repeat.children.push_back(std::move(atom));
    return repeat;
  }

  Result<Node> read_atom(int depth) {
    // In range because alternative calls read_atom only while m_pos is inside the text.
    char ch = m_text[m_pos];
    switch (ch) {
      case '(': {
        ++m_pos;
        if (at('?')) {
          ++m_pos;
          // Sees "(?<=" and "(?<!" here, so that "(?<" followed by anything else is read as a
          // group name.
          const bool look_behind = at('<') && m_pos + 1 < m_text.size() &&
                                   (m_text[m_pos + 1] == '=' || m_text[m_pos + 1] == '!');
          if (at(':')) {
            ++m_pos;
          } else if (at('=') || at('!') || look_behind) {
            return unsupported("lookarounds");
          } else if (at('<')) {
            // A named group captures like any group; the name does not change what matches.
            ++m_pos;
            VELUN_TRY(group_name());
          } else {
            return error("bad group");
          }
        }
        // The group's contents are returned as its node, so capturing and non-capturing groups
        // build the same tree.
        Node inner = VELUN_TRY(disjunction(depth + 1));
        if (!at(')')) return error("missing \")\"");
        ++m_pos;
        return inner;
      }
      case '.': {
        ++m_pos;
        icu::UnicodeSet any(0, 0x10FFFF);
        // Without a dotAll flag, "." excludes LF, CR, U+2028 and U+2029.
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
    // Any other character, multi-byte UTF-8 included, is taken as one code point through
    // code_point_at.
    return code_point_node(next_code_point());
  }

  // The name of a group, "<" read, through ">": an identifier, escapes allowed, that no other
  // group of the expression uses.
  Result<void> group_name() {
    std::u32string name;
    while (!at('>')) {
      if (m_pos >= m_text.size()) return error("bad group name");
      UChar32 cp;
      if (at('\\')) {
        ++m_pos;
        if (!at('u')) return error("bad group name");
        auto escaped = character_escape();
        if (!escaped) return error("bad group name");
        cp = *escaped;
      } else {
        cp = next_code_point();
      }
      // The first code point must be "$", "_" or ID_Start. Later ones may also be ID_Continue,
      // ZWNJ or ZWJ.
      const bool fits =
          cp == '$' || cp == '_' ||
          u_hasBinaryProperty(cp, name.empty() ? UCHAR_ID_START : UCHAR_ID_CONTINUE) ||
          (!name.empty() && (cp == 0x200C || cp == 0x200D));
      if (!fits) return error("bad group name");
      name += static_cast<char32_t>(cp);
    }
    ++m_pos;
    if (name.empty()) return error("bad group name");
    if (!m_group_names->insert(std::move(name)).second) return error("duplicate group name");
    return {};
  }

  UChar32 next_code_point() { return code_point_at(m_text, m_pos, m_pos); }

  // An escape outside a class.
  Result<Node> read_escape() {
    ++m_pos;
    if (m_pos >= m_text.size()) return error("trailing \"\\\"");
    const char ch = m_text[m_pos];
    // The lower-case letters give a set, and the upper-case ones give its complement through
    // class_escape.
    if (std::string_view("dDwWsSpP").find(ch) != std::string_view::npos) {
      return set_node(VELUN_TRY(class_escape()));
    }
    if (ch == 'b' || ch == 'B') return unsupported("word boundaries");
    // "\0" is not here; character_escape reads it as NUL.
    if (ch == 'k' || (ch >= '1' && ch <= '9')) return unsupported("back references");
    return code_point_node(VELUN_TRY(character_escape()));
  }

  // The escape of one code point, the backslash read; "\-" and the like are the class's own.
  Result<UChar32> character_escape() {
    // Consumes the letter after the backslash.
    const char ch = m_text[m_pos++];
    auto hex = [&](std::size_t digits) -> Result<UChar32> {
      // The hex lambda reads exactly `digits` digits and leaves m_pos unchanged on failure.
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
          // "\0" followed by a digit would be an octal escape, which is refused.
          return error("octal escapes are not allowed");
        }
        return 0;
      case 'x':
        return hex(2);
      case 'u': {
        if (at('{')) {
          ++m_pos;
          // Any number of digits, leading zeros included, up to the last code point.
          UChar32 value = 0;
          std::size_t digits = 0;
          for (; m_pos < m_text.size() && is_hex(m_text[m_pos]); ++m_pos, ++digits) {
            value = value * 16 + hex_digit(m_text[m_pos]);
            if (value > 0x10FFFF) return error("bad escape");
          }
          if (digits == 0 || !at('}')) return error("bad escape");
          ++m_pos;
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
        // Only syntax characters may be escaped to stand for themselves, so "\-" outside a class
        // is an error.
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
    // OR-ing 0x20 lower-cases the letter, so "\D" builds the same set as "\d" before the
    // complement.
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
    // The set is folded before the complement. Under ignore_case, \w gains U+017F and U+212A, so
    // "\W" excludes them too.
    set = folded(std::move(set));
    if (ch >= 'A' && ch <= 'Z') set.complement();
    return set;
  }

  // The braces of \p or \P.
  Result<icu::UnicodeSet> property(bool negated) {
    if (!at('{')) return error("bad property escape");
    // The body runs to the first "}", and its first "=" splits it into name and value.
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
      // Only letters, digits, "_" and "=" can appear in a valid name or value, so anything else
      // fails early.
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
      // ICU matches value names loosely, so the exact check then refuses spellings such as
      // "sc=latin" that JavaScript rejects.
      if (code == UCHAR_INVALID_CODE || !is_exact_value_name(names, code, text)) return false;
      set.applyIntPropertyValue(prop, code, status);
      if (U_FAILURE(status)) return false;
      if (names != UCHAR_SCRIPT) return true;
      // ICU also names ISO 15924 codes that are no Unicode script (Latf, Zsym, Jpan, ...) and
      // Katakana_Or_Hiragana, which no character has; JavaScript knows only the scripts that
      // characters have.
      icu::UnicodeSet script;
      script.applyIntPropertyValue(UCHAR_SCRIPT, code, status);
      return U_SUCCESS(status) && !script.isEmpty();
    };
    // An "=" with an empty value, as in "gc=", still takes this branch and fails as an unknown
    // property.
    if (!value.empty() || body.find('=') != std::string_view::npos) {
      UProperty prop = UCHAR_INVALID_CODE;
      if (name == "General_Category" || name == "gc") prop = UCHAR_GENERAL_CATEGORY_MASK;
      if (name == "Script" || name == "sc") prop = UCHAR_SCRIPT;
      if (name == "Script_Extensions" || name == "scx") prop = UCHAR_SCRIPT_EXTENSIONS;
      // General_Category, Script and Script_Extensions are the only properties written as
      // name=value.
      if (prop != UCHAR_INVALID_CODE && by_value(prop, value)) return set;
      return error("unknown property \"" + std::string(body) + "\"");
    }
    if (name == "Any") return icu::UnicodeSet(0, 0x10FFFF);
    if (name == "ASCII") return icu::UnicodeSet(0, 0x7F);
    if (name == "Assigned") {
      by_value(UCHAR_GENERAL_CATEGORY_MASK, "Cn");
      // Assigned is every code point outside the unassigned category Cn.
      return set.complement();
    }
    // A bare name is first tried as a general category value, as in "Lu" or "Letter".
    if (by_value(UCHAR_GENERAL_CATEGORY_MASK, name)) return set;
    for (std::string_view binary : kBinaryProperties) {
      if (name != binary) continue;
      const std::string copy(name);
      // The name matched the list exactly, and ICU resolves both the long and the short forms to
      // the property whose set is made of the code points where it is true.
      set.applyIntPropertyValue(u_getPropertyEnum(copy.c_str()), 1, status);
      if (U_FAILURE(status)) break;
      return set;
    }
    for (std::string_view strings : kStringProperties) {
      // Under \P a property of strings is no valid escape at all, so it falls through to the
      // unknown-property error.
      if (name == strings && !negated) return unsupported("properties of strings");
    }
    return error("unknown property \"" + std::string(body) + "\"");
  }

  // A class, "[" to "]": a union of characters, ranges, escapes and nested classes, or an
  // intersection ("&&") or a subtraction ("--") of operands.
  Result<icu::UnicodeSet> read_class(int depth) {
    if (depth > 100) return error("nested too deeply");
    ++m_pos;
    // "[]" gives the empty set, which matches nothing, and "[^]" gives its complement, which is
    // every code point.
    const bool negated = at('^');
    if (negated) ++m_pos;
    icu::UnicodeSet set;
    if (!at(']')) {
      Operand first = VELUN_TRY(class_operand(depth));
      // The operator after the first operand fixes the kind of class: "[\w--\d]" is a subtraction,
      // while "[ab]" is a union.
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
    // Set only for a single character, which is the only kind of operand that may end a range.
    std::optional<UChar32> single;  // the code point, when the operand is one character
  };

  Result<icu::UnicodeSet> class_union(Operand current, int depth) {
    icu::UnicodeSet set;
    while (true) {
      // A single "-" after a character starts a range, while "--" is a subtraction operator and is
      // refused below.
      if (current.single && at('-') && !at_pair('-')) {
        ++m_pos;
        Operand last = VELUN_TRY(class_operand(depth));
        if (!last.single) return error("a class range needs a character at each end");
        if (*last.single < *current.single) return error("bad class range");
        // The range is folded as a whole, because only its end points were folded as operands.
        // "[a-z]" becomes a to z, plus their cases under ignore_case.
        set.addAll(folded(icu::UnicodeSet(*current.single, *last.single)));
      } else {
        set.addAll(current.set);
      }
      if (at(']')) return set;
      // An operator after a union, as in "[ab&&c]", is refused. A missing "]" shows up as an error
      // from class_operand.
      if (at_pair('&') || at_pair('-')) return error("class set operators mixed with a union");
      current = VELUN_TRY(class_operand(depth));
    }
  }

  Result<icu::UnicodeSet> class_operation(icu::UnicodeSet set, int depth) {
    // Always "&" or "-", since read_class calls this only at "&&" or "--".
    const char op = m_text[m_pos];
    while (at_pair(op)) {
      m_pos += 2;
      // Refuses "&&&" and "---". Repeating the same operator, as in "[\w--a--b]", is allowed.
      if (at(op)) return error("bad class set operator");
      Operand next = VELUN_TRY(class_operand(depth));
      if (op == '&')
        set.retainAll(next.set);
      else
        set.removeAll(next.set);
    }
    // A second kind of operator, as in "[a&&b--c]", stops the loop before "]".
    if (!at(']')) return error("class set operators must not be mixed");
    return set;
  }

  Result<Operand> class_operand(int depth) {
    if (m_pos >= m_text.size()) return error("missing \"]\"");
    // Each character operand is folded when read, so every operand of a set operation is already
    // closed under case.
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
        // Inside a class, "\b" is backspace and not a word boundary.
        return character('\b');
      }
      if (std::string_view("&-!#%,:;<=>@`~").find(escaped) != std::string_view::npos) {
        ++m_pos;
        return character(static_cast<UChar32>(escaped));
      }
      return character(VELUN_TRY(character_escape()));
    }
    // These characters must be escaped, so an unescaped "-" that does not make a range, as in
    // "[-a]", is an error.
    if (std::string_view("()[]{}/-\\|").find(ch) != std::string_view::npos) {
      return error(std::string("\"") + ch + "\" must be escaped in a class");
    }
    // A single "!" is an ordinary character, but "!!" and the other doubled punctuators are
    // refused.
    if (std::string_view("&!#$%*+,.:;<=>?@^`~").find(ch) != std::string_view::npos && at_pair(ch)) {
      return error(std::string("\"") + ch + ch + "\" is reserved in a class");
    }
    return character(next_code_point());
  }

  // \q{a|b|...}: strings of one code point each join the class; longer or empty strings would
  // need an automaton that reads a class as strings, and are refused.
  Result<icu::UnicodeSet> string_disjunction() {
    // Skips the "q".
    ++m_pos;
    if (!at('{')) return error("bad escape");
    ++m_pos;
    icu::UnicodeSet set;
    int length = 0;
    while (true) {
      if (m_pos >= m_text.size()) return error("missing \"}\"");
      if (at('|') || at('}')) {
        // Each alternative must be exactly one code point: "\q{a|b}" gives {a, b}, while "\q{ab}"
        // and "\q{}" are refused.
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
    // Consumes the "}".
    ++m_pos;
    return folded(std::move(set));
  }

  static bool is_hex(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
  }
  static int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    // OR-ing 0x20 lower-cases a letter: "F" (0x46) becomes "f" (0x66), which gives 15.
    return (ch | 0x20) - 'a' + 10;
  }

  std::string_view m_text;
  bool m_ignore_case;
  GroupNames* m_group_names;
  // The only cursor, a byte offset into m_text, shared by every method.
  std::size_t m_pos = 0;
};

}  // namespace

// group_names is taken by reference, so a name already in it, from this call or an earlier one,
// counts as a duplicate.
Result<RegexpNode> read_regexp(std::string_view text, bool ignore_case, GroupNames& group_names) {
  return RegexpReader(text, ignore_case, group_names).read();
}

}  // namespace velun::url::detail
