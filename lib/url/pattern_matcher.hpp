// Matches one URL component against the parts of its pattern. Every part, regular-expression
// groups included, is compiled into a small automaton that runs in time linear in the input and
// without recursion, so an address of any length is safe to test. Groups use the ECMAScript
// grammar of the Unicode-sets mode without lookaround, back references or anchors, which are
// rejected.
#pragma once

#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "url/pattern_parser.hpp"

namespace velun::url::detail {

class ComponentMatcher {
 public:
  static Result<ComponentMatcher> compile(const std::vector<Part>& parts,
                                          const PatternOptions& options);
  [[nodiscard]] bool matches(std::string_view input) const;

  struct State {
    enum class Kind : unsigned char { byte, any, not_byte, set, split, jump, match } kind;
    unsigned char byte = 0;
    int out = -1, out1 = -1;
    int set = -1;  // index of the byte set a `set` state reads
  };

 private:
  [[nodiscard]] bool matches_small(std::string_view input) const;
  void prepare_small();

  std::vector<State> m_states;
  int m_start = -1;
  // For automata of at most 64 states: each state's closure over moves that read nothing, as a
  // bit set, so matching needs no allocation.
  std::vector<std::uint64_t> m_closure;
  std::uint64_t m_start_set = 0, m_match_set = 0;
  bool m_ignore_case = false;
  std::vector<std::bitset<256>> m_sets;
};

}  // namespace velun::url::detail
