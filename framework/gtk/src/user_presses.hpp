// Which of a web view's input events are the user's presses: what stands behind a hand-off, a
// download or a print dialog the page asks for.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace velun::fw::gtk {

struct Press {
  std::uint64_t number = 0;  // 0: none
  std::chrono::steady_clock::time_point at{};
};

class PressFilter {
 public:
  // Whether event, seen on the view's button-press-event or key-press-event, is a new press of
  // the user's. Also told the view's key releases.
  bool counts(const GdkEvent& event);
  // Keys held when the view lost the focus come up elsewhere.
  void forget_held_keys() { m_held.clear(); }

 private:
  bool key_counts(const GdkEventKey& key);

  // The time of the last key press counted, and the keys counted at that time.
  std::optional<std::uint32_t> m_last_time;
  std::vector<std::uint16_t> m_last_keys;
  std::vector<std::uint16_t> m_held;
};

}  // namespace velun::fw::gtk
