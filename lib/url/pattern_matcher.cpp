#include "url/pattern_matcher.hpp"

#include <algorithm>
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
  std::bitset<256> bits;       // set: one ASCII byte
  bool or_non_ascii = false;   // set: also any non-ASCII code point
  std::vector<Node> children;  // sequence, alternation; repeat has one
  int min = 0, max = -1;       // repeat; -1 is unbounded
};

// Reads the ECMAScript pattern of a regular-expression group, in its Unicode mode, minus the
// features an automaton cannot run (lookaround, back references, anchors, word boundaries).
class RegexpReader {
 public:
  explicit RegexpReader(std::string_view text) : m_text(text) {}

  Result<Node> read() {
    Node node = VELUN_TRY(disjunction(0));
    if (m_pos != m_text.size()) return error("unbalanced \")\"");
    return node;
  }

 private:
  static std::unexpected<Error> error(std::string_view what) {
    return fail("invalid URL pattern: regular expression: " + std::string(what));
  }
  bool at(char ch) const { return m_pos < m_text.size() && m_text[m_pos] == ch; }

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
          if (at(':')) {
            ++m_pos;
          } else if (at('<') && m_pos + 1 < m_text.size() && m_text[m_pos + 1] != '=' &&
                     m_text[m_pos + 1] != '!') {
            // A named group captures like any group; the name does not change what matches.
            std::size_t close = m_text.find('>', m_pos);
            if (close == std::string_view::npos || close == m_pos + 1)
              return error("bad group name");
            m_pos = close + 1;
          } else {
            return error("lookaround is not supported");
          }
        }
        Node inner = VELUN_TRY(disjunction(depth + 1));
        if (!at(')')) return error("missing \")\"");
        ++m_pos;
        return inner;
      }
      case '.': {
        ++m_pos;
        Node node{Node::Type::set};
        node.bits = byte_range(0, 0x7F);
        node.bits.reset('\n');
        node.bits.reset('\r');
        node.or_non_ascii = true;
        return node;
      }
      case '[':
        return read_class();
      case '\\':
        return read_escape(false);
      case '^':
      case '$':
        return error("anchors are not supported");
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
    // One code point, kept as its UTF-8 bytes.
    std::size_t length = 1;
    auto lead = static_cast<unsigned char>(ch);
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    Node node{Node::Type::literal};
    node.text = std::string(m_text.substr(m_pos, length));
    m_pos += length;
    return node;
  }

  // An escape outside or inside a class; `in_class` allows "\-" and reads "\b" as a backspace.
  Result<Node> read_escape(bool in_class) {
    ++m_pos;
    if (m_pos >= m_text.size()) return error("trailing \"\\\"");
    char ch = m_text[m_pos++];
    Node set{Node::Type::set};
    auto literal = [](char32_t cp) {
      Node node{Node::Type::literal};
      append_utf8(cp, node.text);
      return node;
    };
    auto hex = [&](std::size_t digits) -> Result<char32_t> {
      if (m_pos + digits > m_text.size()) return error("bad escape");
      char32_t value = 0;
      for (std::size_t i = 0; i < digits; ++i) {
        char d = m_text[m_pos + i];
        if (!is_hex(d)) return error("bad escape");
        value = value * 16 + static_cast<char32_t>(hex_digit(d));
      }
      m_pos += digits;
      return value;
    };
    switch (ch) {
      case 'd':
      case 'D':
        set.bits = byte_range('0', '9');
        break;
      case 'w':
      case 'W':
        set.bits = byte_range('a', 'z') | byte_range('A', 'Z') | byte_range('0', '9');
        set.bits.set('_');
        break;
      case 's':
      case 'S':
        for (char space : std::string_view(" \t\n\v\f\r"))
          set.bits.set(static_cast<unsigned char>(space));
        break;
      case 't':
        return literal('\t');
      case 'n':
        return literal('\n');
      case 'v':
        return literal('\v');
      case 'f':
        return literal('\f');
      case 'r':
        return literal('\r');
      case '0':
        if (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
          return error("octal escapes are not allowed");
        }
        return literal(0);
      case 'x':
        return literal(VELUN_TRY(hex(2)));
      case 'u': {
        if (at('{')) {
          ++m_pos;
          std::size_t close = m_text.find('}', m_pos);
          if (close == std::string_view::npos || close == m_pos || close - m_pos > 6) {
            return error("bad escape");
          }
          char32_t value = VELUN_TRY(hex(close - m_pos));
          ++m_pos;
          if (value > 0x10FFFF) return error("bad escape");
          return literal(value);
        }
        return literal(VELUN_TRY(hex(4)));
      }
      case 'b':
        if (in_class) return literal('\b');
        return error("word boundaries are not supported");
      case '-':
        if (in_class) return literal('-');
        return error("bad escape");
      default:
        if (std::string_view("^$\\.*+?()[]{}|/").find(ch) != std::string_view::npos) {
          return literal(static_cast<unsigned char>(ch));
        }
        if (ch >= '1' && ch <= '9') return error("back references are not supported");
        return error("bad escape");
    }
    if (ch == 'D' || ch == 'W' || ch == 'S') {
      set.bits = ~set.bits & byte_range(0, 0x7F);
      set.or_non_ascii = true;
    }
    return set;
  }

  Result<Node> read_class() {
    ++m_pos;
    bool negated = at('^');
    if (negated) ++m_pos;
    std::bitset<256> bits;
    bool non_ascii = false;
    // Reads one class member: a single ASCII code point, or a set from an escape.
    auto member = [&]() -> Result<std::optional<int>> {
      if (at('[')) return error("nested classes are not supported");
      if (at('\\')) {
        Node node = VELUN_TRY(read_escape(true));
        if (node.type == Node::Type::set) {
          bits |= node.bits;
          non_ascii = non_ascii || node.or_non_ascii;
          return std::optional<int>();
        }
        if (node.text.size() != 1) return error("non-ASCII class members are not supported");
        return std::optional<int>(static_cast<unsigned char>(node.text[0]));
      }
      auto byte = static_cast<unsigned char>(m_text[m_pos]);
      if (byte >= 0x80) return error("non-ASCII class members are not supported");
      ++m_pos;
      return std::optional<int>(byte);
    };
    while (true) {
      if (m_pos >= m_text.size()) return error("missing \"]\"");
      if (at(']')) break;
      if (at('&') && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '&') {
        return error("class set operations are not supported");
      }
      if (at('-') && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '-') {
        return error("class set operations are not supported");
      }
      auto first = VELUN_TRY(member());
      const bool range = at('-') && m_pos + 1 < m_text.size() && m_text[m_pos + 1] != ']';
      if (!first && range) return error("a class escape cannot bound a range");
      if (first && range) {
        ++m_pos;
        auto last = VELUN_TRY(member());
        if (!last || *last < *first) return error("bad class range");
        bits |= byte_range(*first, *last);
      } else if (first) {
        bits.set(static_cast<std::size_t>(*first));
      }
    }
    ++m_pos;
    Node node{Node::Type::set};
    if (negated) {
      if (non_ascii) return error("negated class of non-ASCII sets is not supported");
      node.bits = ~bits & byte_range(0, 0x7F);
      node.or_non_ascii = true;
    } else {
      node.bits = bits;
      node.or_non_ascii = non_ascii;
    }
    return node;
  }

  static bool is_hex(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
  }
  static int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    return (ch | 0x20) - 'a' + 10;
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
};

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

// Bounded repeats copy their operand, so the automaton is capped to keep compiling cheap.
constexpr std::size_t kMaxStates = 200000;

Result<Fragment> emit(const Node& node, Builder& build) {
  if (build.size() > kMaxStates) return fail("invalid URL pattern: regular expression too large");
  switch (node.type) {
    case Node::Type::literal:
      return build.literal(node.text);
    case Node::Type::set: {
      Fragment ascii = build.byte_set(node.bits);
      if (!node.or_non_ascii) return ascii;
      return build.alternation(std::move(ascii), non_ascii_code_point(build));
    }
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
      Node node = VELUN_TRY(RegexpReader(part.value).read());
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
