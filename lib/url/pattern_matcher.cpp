/*
 * Compiles the parts of one URL component pattern into a Thompson automaton of byte-reading
 * states, then simulates it over the input's bytes. Builder appends State records to the matcher's
 * own vectors and wires fragments together by patching their dangling exits. emit turns each
 * regular-expression tree from read_regexp into fragments, converting Unicode sets into tries of
 * UTF-8 byte ranges. compile reads every group first, then builds one piece per part in order and
 * ends with a match state. Automata of at most 64 states get precomputed closure masks and run
 * through matches_small; larger ones run through matches with explicit state lists.
 */
#include "url/pattern_matcher.hpp"

#include <unicode/uniset.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "url/regexp_reader.hpp"

namespace velun::url::detail {
namespace {

using State = ComponentMatcher::State;
using Kind = State::Kind;
using Node = RegexpNode;

// Lowercases ASCII only, so 'A' (65) becomes 'a' (97). UTF-8 lead and continuation bytes are 0x80
// or above and pass through unchanged.
char fold(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }

// Thompson construction: a fragment is a start state and the dangling exits still to be joined.
struct Fragment {
  int start;
  std::vector<std::pair<int, bool>> exits;  // state, and whether the exit is its second branch
};

// States are named by their index in the matcher's vector, never by pointer, so fragments stay
// valid as later `add` calls grow the vector. States are only ever appended, and a fragment is
// finished only when `join` patches its exits.
class Builder {
 public:
  Builder(std::vector<State>& states, std::vector<std::bitset<256>>& sets, bool ignore_case)
      : m_states(states), m_sets(sets), m_ignore_case(ignore_case) {}

  std::size_t size() const { return m_states.size(); }

  // With ignore_case, a letter present in either case gets both cases, so a set holding only 'Q'
  // also accepts 'q'.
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
    // The state refers to its byte set by index, and the set just pushed is the last one.
    state.set = static_cast<int>(m_sets.size()) - 1;
    int s = add(state);
    return {s, {{s, false}}};
  }
  // The split's `out` enters `a` and its `out1` enters `b`. The exits of both become the exits of
  // the result.
  Fragment alternation(Fragment a, Fragment b) {
    int s = add({Kind::split, 0, a.start, b.start});
    a.exits.insert(a.exits.end(), b.exits.begin(), b.exits.end());
    return {s, std::move(a.exits)};
  }

  // An empty literal still needs a start and an exit, so it becomes a single jump state. Callers
  // use this as the neutral first fragment of a sequence.
  Fragment literal(std::string_view text) {
    if (text.empty()) {
      int s = add({Kind::jump});
      return {s, {{s, false}}};
    }
    Fragment out{-1, {}};
    for (char ch : text) {
      // Bytes are folded here because matching folds each input byte before comparing it.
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
  // The split either enters `a` or leaves through its second branch. The exits of `a` loop back to
  // the split, which gives zero or more passes.
  Fragment star(Fragment a) {
    int s = add({Kind::split, 0, a.start});
    join(a.exits, s);
    return {s, {{s, true}}};
  }
  // Entry is `a` itself, so at least one pass is forced before the split can loop back or leave.
  Fragment plus(Fragment a) {
    int s = add({Kind::split, 0, a.start});
    join(a.exits, s);
    return {a.start, {{s, true}}};
  }
  // The skip branch (`out1`) is added to the exits of `a`, so both paths go to whatever is joined
  // next.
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
  // Returns the start state; the match state is reached only through the joined exits.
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
  // An exit marked second patches `out1` of a split; every other exit patches `out`.
  void join(const std::vector<std::pair<int, bool>>& exits, int target) {
    for (auto [state, second] : exits)
      (second ? m_states[state].out1 : m_states[state].out) = target;
  }
  std::vector<State>& m_states;
  std::vector<std::bitset<256>>& m_sets;
  bool m_ignore_case;
};

// The range includes both ends, so byte_range(0x80, 0xBF) sets 64 bits.
std::bitset<256> byte_range(int first, int last) {
  std::bitset<256> bits;
  for (int b = first; b <= last; ++b) bits.set(static_cast<std::size_t>(b));
  return bits;
}

// A sequence of byte ranges that spells the UTF-8 of a run of code points.
using ByteRange = std::pair<unsigned char, unsigned char>;

// Splits [lo, hi] (one UTF-8 length, no surrogates) into runs whose UTF-8 forms vary in each byte
// independently, each one sequence of byte ranges.
void utf8_sequences(UChar32 lo, UChar32 hi, std::vector<std::vector<ByteRange>>& out) {
  // Splits first at the ends of the 1-, 2- and 3-byte lengths, so [0x70, 0x100] becomes [0x70,
  // 0x7F] and [0x80, 0x100].
  for (UChar32 limit : {0x7F, 0x7FF, 0xFFFF}) {
    if (lo <= limit && hi > limit) {
      utf8_sequences(lo, limit, out);
      utf8_sequences(limit + 1, hi, out);
      return;
    }
  }
  const int length = U8_LENGTH(lo);
  // Aligns the range on each continuation level, starting from the lowest. For [0x80, 0x100] and i
  // = 1 (mask 0x3F), the high part of `hi` is not full, so the range splits into [0x80, 0xFF] and
  // [0x100, 0x100].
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
  // Once aligned, each byte position ranges freely between the byte of `lo` and the byte of `hi`.
  // [0x80, 0xFF] gives [C2-C3][80-BF], and [0x100, 0x100] gives [C4][80].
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
  // The node's byte range as a bit set. After merging, it can also hold the bytes of the siblings
  // folded into it.
  std::bitset<256> bytes;
  std::vector<Utf8Trie> children;
  int shape = -1;  // of `children`: equal continuations have equal shapes
};

using Shape = std::vector<std::pair<std::bitset<256>, int>>;

// Merges the siblings of `nodes` that continue alike and returns the shape of the result.
int merge_siblings(std::vector<Utf8Trie>& nodes, std::vector<Shape>& shapes) {
  // Works bottom-up: children are merged and shaped before their parent is compared with its
  // siblings. All leaves share the shape of the empty list, so leaf siblings always collapse into
  // a single byte set.
  std::vector<Utf8Trie> merged;
  for (Utf8Trie& node : nodes) {
    node.bytes = byte_range(node.range.first, node.range.second);
    node.shape = merge_siblings(node.children, shapes);
    auto same = std::find_if(merged.begin(), merged.end(),
                             [&](const Utf8Trie& other) { return other.shape == node.shape; });
    // Siblings with the same continuation shape become one node whose bytes are the union. For
    // example, [C2-C3]→[80-BF] and [C4]→[80-BF] merge into {C2-C4}→[80-BF].
    if (same != merged.end())
      same->bytes |= node.bytes;
    else
      merged.push_back(std::move(node));
  }
  nodes = std::move(merged);
  Shape shape;
  for (const Utf8Trie& node : nodes) shape.emplace_back(node.bytes, node.shape);
  // Shapes are interned by linear search. Identical continuation lists get the same index, which
  // trie_fragment uses as its cache key.
  auto known = std::find(shapes.begin(), shapes.end(), shape);
  if (known != shapes.end()) return static_cast<int>(known - shapes.begin());
  shapes.push_back(std::move(shape));
  return static_cast<int>(shapes.size()) - 1;
}

// A set's code points as byte sets, worked out once however often a repeat emits the set.
struct PreparedSet {
  // The set's members below 0x80, each read as a single byte.
  std::bitset<256> ascii;
  bool any_wide = false;  // every non-ASCII code point
  std::vector<Utf8Trie> trie;
  // The interned shape of the top level of `trie`.
  int shape = -1;
  // The number of interned shapes, which sizes the per-emit fragment cache.
  std::size_t shapes = 0;
};

PreparedSet prepare_set(const icu::UnicodeSet& chars) {
  PreparedSet out;
  for (UChar32 c = 0; c < 0x80; ++c) {
    if (chars.contains(c)) out.ascii.set(static_cast<std::size_t>(c));
  }
  icu::UnicodeSet wide(chars);
  wide.remove(0, 0x7F).remove(0xD800, 0xDFFF);  // surrogates have no UTF-8 form
  // When every non-ASCII scalar value is in the set, the generic UTF-8 fragment replaces the trie.
  if (wide.contains(0x80, 0xD7FF) && wide.contains(0xE000, 0x10FFFF)) {
    out.any_wide = true;
    return out;
  }
  std::vector<std::vector<ByteRange>> sequences;
  for (std::int32_t i = 0; i < wide.getRangeCount(); ++i) {
    sequences.clear();
    utf8_sequences(wide.getRangeStart(i), wide.getRangeEnd(i), sequences);
    // Sequences come in code point order, so a shared prefix is always the last branch.
    for (const auto& sequence : sequences) {
      std::vector<Utf8Trie>* level = &out.trie;
      for (const ByteRange& range : sequence) {
        // A new branch starts only when the range differs from the last branch at this level.
        // Otherwise the sequence descends into the shared prefix.
        if (level->empty() || level->back().range != range) level->push_back({range, {}, {}, -1});
        level = &level->back().children;
      }
    }
  }
  std::vector<Shape> shapes;
  out.shape = merge_siblings(out.trie, shapes);
  out.shapes = shapes.size();
  return out;
}

// Emits `nodes`; a continuation already emitted (most are runs of continuation bytes) is shared.
Fragment trie_fragment(const std::vector<Utf8Trie>& nodes, int shape, Builder& build,
                       std::vector<std::optional<Fragment>>& emitted) {
  // The cache is keyed by shape. A second lead range with the same continuation points at the
  // states already built, so those exits appear more than once and are all patched to the same
  // target.
  auto& known = emitted[static_cast<std::size_t>(shape)];
  if (known) return *known;
  std::optional<Fragment> out;
  for (const Utf8Trie& node : nodes) {
    Fragment piece = build.byte_set(node.bytes);
    if (!node.children.empty()) {
      piece = build.sequence(std::move(piece),
                             trie_fragment(node.children, node.shape, build, emitted));
    }
    out = out ? build.alternation(std::move(*out), std::move(piece)) : std::move(piece);
  }
  known = *out;
  return std::move(*out);
}

// Any one non-ASCII code point, as a well-formed UTF-8 sequence.
Fragment non_ascii_code_point(Builder& build) {
  // Lead ranges C2-DF, E0-EF and F0-F4 are followed by one, two or three continuation bytes in
  // 80-BF.
  const auto tail = byte_range(0x80, 0xBF);
  Fragment two = build.sequence(build.byte_set(byte_range(0xC2, 0xDF)), build.byte_set(tail));
  Fragment three = build.sequence(build.byte_set(byte_range(0xE0, 0xEF)), build.byte_set(tail));
  three = build.sequence(std::move(three), build.byte_set(tail));
  Fragment four = build.sequence(build.byte_set(byte_range(0xF0, 0xF4)), build.byte_set(tail));
  four = build.sequence(std::move(four), build.byte_set(tail));
  four = build.sequence(std::move(four), build.byte_set(tail));
  return build.alternation(build.alternation(std::move(two), std::move(three)), std::move(four));
}

// One code point of the set, read as its UTF-8 bytes.
Fragment code_point_set(const PreparedSet& set, Builder& build) {
  // Four cases: ASCII plus all of the rest; ASCII only; non-ASCII only; or both, joined by an
  // alternation.
  if (set.any_wide)
    return build.alternation(build.byte_set(set.ascii), non_ascii_code_point(build));
  if (set.trie.empty()) return build.byte_set(set.ascii);
  std::vector<std::optional<Fragment>> emitted(set.shapes);
  Fragment wide = trie_fragment(set.trie, set.shape, build, emitted);
  if (set.ascii.none()) return wide;
  return build.alternation(build.byte_set(set.ascii), std::move(wide));
}

using PreparedSets = std::vector<std::pair<const Node*, PreparedSet>>;

// Bounded repeats copy their operand, so the automaton is capped to keep compiling cheap.
constexpr std::size_t kMaxStates = 200000;

Result<Fragment> emit(const Node& node, Builder& build, PreparedSets& sets) {
  if (build.size() > kMaxStates) return fail("invalid URL pattern: regular expression too large");
  switch (node.type) {
    case Node::Type::literal:
      return build.literal(node.text);
    case Node::Type::set: {
      // Prepared sets are cached by node address, so a set repeated by a bounded repeat is
      // converted only once per emit.
      auto known = std::find_if(sets.begin(), sets.end(),
                                [&](const auto& entry) { return entry.first == &node; });
      if (known == sets.end()) known = sets.emplace(sets.end(), &node, prepare_set(node.chars));
      return code_point_set(known->second, build);
    }
    case Node::Type::sequence: {
      // Starts from an empty jump so every child, the first included, is joined the same way.
      Fragment out = build.literal("");
      for (const Node& child : node.children) {
        out = build.sequence(std::move(out), VELUN_TRY(emit(child, build, sets)));
      }
      return out;
    }
    case Node::Type::alternation: {
      // Alternation nodes are read with at least one child; the rest are folded in left to right.
      Fragment out = VELUN_TRY(emit(node.children[0], build, sets));
      for (std::size_t i = 1; i < node.children.size(); ++i) {
        out = build.alternation(std::move(out), VELUN_TRY(emit(node.children[i], build, sets)));
      }
      return out;
    }
    case Node::Type::repeat: {
      const Node& child = node.children[0];
      // Builds the minimum number of copies, then either a star or one optional copy per remaining
      // count. For example, {2,4} gives c c c? c?, and {1,} (max < 0) gives c c*.
      Fragment out = build.literal("");
      for (int i = 0; i < node.min; ++i) {
        out = build.sequence(std::move(out), VELUN_TRY(emit(child, build, sets)));
      }
      if (node.max < 0)
        return build.sequence(std::move(out), build.star(VELUN_TRY(emit(child, build, sets))));
      for (int i = node.min; i < node.max; ++i) {
        out = build.sequence(std::move(out), build.optional(VELUN_TRY(emit(child, build, sets))));
      }
      return out;
    }
  }
  // Reached only if `node.type` holds none of the listed kinds, and then yields an empty match.
  return build.literal("");
}

}  // namespace

Result<ComponentMatcher> ComponentMatcher::compile(const std::vector<Part>& parts,
                                                   const PatternOptions& options) {
  ComponentMatcher matcher;
  matcher.m_ignore_case = options.ignore_case;
  // The builder writes straight into the matcher's vectors, so the finished states belong to the
  // returned matcher.
  Builder build(matcher.m_states, matcher.m_sets, options.ignore_case);
  // Each group is read once, in order: a repeated part emits its tree twice, and the groups of
  // the component share their names.
  std::vector<std::optional<RegexpNode>> groups(parts.size());
  GroupNames names;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    if (part.type != PartType::regexp) continue;
    // All groups share one `names` table, so names are checked across the whole component.
    groups[i] = VELUN_TRY(read_regexp(part.value, options.ignore_case, names));
    // The standard's expression holds a repeated group with a prefix or suffix twice, so a name
    // in it stands twice.
    const bool repeated =
        part.modifier == Modifier::zero_or_more || part.modifier == Modifier::one_or_more;
    if (repeated && !(part.prefix.empty() && part.suffix.empty())) {
      VELUN_TRY(read_regexp(part.value, options.ignore_case, names));
    }
  }
  // One wildcard value: a segment is one or more bytes other than the delimiter, a full wildcard
  // any run of bytes.
  auto wildcard = [&](const Part& part) -> Result<Fragment> {
    if (part.type == PartType::regexp) {
      PreparedSets sets;
      // The group is found by the part's position, computed from its address within `parts`. A
      // fresh set cache is used per call because each call emits new states.
      return emit(*groups[static_cast<std::size_t>(&part - parts.data())], build, sets);
    }
    if (part.type == PartType::full_wildcard) return build.star(build.byte_class(Kind::any));
    // A segment wildcard is one or more bytes that differ from the first byte of the delimiter;
    // with "/", any run of non-'/' bytes.
    if (options.delimiter.empty()) return build.plus(build.byte_class(Kind::any));
    return build.plus(
        build.byte_class(Kind::not_byte, static_cast<unsigned char>(options.delimiter[0])));
  };
  // Parts are appended in order onto an empty start, so an empty part list matches only the empty
  // input.
  Fragment whole = build.literal("");
  for (const Part& part : parts) {
    Fragment piece{-1, {}};
    if (part.type == PartType::fixed_text) {
      piece = build.apply(part.modifier, build.literal(part.value));
    } else if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
      // For single or optional parts, the modifier covers prefix, value and suffix together, so an
      // absent optional group consumes neither its prefix nor its suffix.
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
  // Closures are stored as 64-bit masks, so the precomputed path is only possible when every state
  // index fits in one bit.
  if (matcher.m_states.size() <= 64) matcher.prepare_small();
  return matcher;
}

void ComponentMatcher::prepare_small() {
  const std::size_t count = m_states.size();
  m_closure.assign(count, 0);
  // Runs a depth-first walk over split and jump edges for each state. The closure also holds the
  // state itself and any split or jump states it passes, which read no byte and so never move.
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
    // Visits each set bit by taking the lowest one with ctz and then clearing it.
    for (std::uint64_t rest = current; rest != 0; rest &= rest - 1) {
      const State& state = m_states[static_cast<std::size_t>(__builtin_ctzll(rest))];
      bool accepts = (state.kind == Kind::byte && state.byte == byte) || state.kind == Kind::any ||
                     (state.kind == Kind::not_byte && state.byte != byte) ||
                     (state.kind == Kind::set && m_sets[static_cast<std::size_t>(state.set)][byte]);
      // The target's closure is added in one OR, so split and jump chains cost nothing at match
      // time.
      if (accepts && state.out >= 0) next |= m_closure[static_cast<std::size_t>(state.out)];
    }
    // No live state remains, so no continuation of the input can match.
    if (next == 0) return false;
    current = next;
  }
  // For empty input this checks whether the start closure already holds a match state.
  return (current & m_match_set) != 0;
}

bool ComponentMatcher::matches(std::string_view input) const {
  if (!m_closure.empty()) return matches_small(input);
  const std::size_t count = m_states.size();
  std::vector<int> current, next, stack;
  // Marks are compared with a generation number that rises each step, so the array is never
  // cleared. Each state enters a list at most once per byte, which keeps matching at states times
  // input length.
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
        // Lists hold only states that read a byte or match; split and jump states are expanded on
        // the spot.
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
