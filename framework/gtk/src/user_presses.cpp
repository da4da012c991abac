#include "user_presses.hpp"

#include <algorithm>
#include <cstdint>

namespace velun::fw::gtk {

bool PressFilter::counts(const GdkEvent& event) {
  // Synthetic events (XSendEvent) are not the user's.
  if (event.any.send_event) return false;
  switch (event.type) {
    // A double click also comes as GDK_2BUTTON_PRESS after its second press: that one counted.
    case GDK_BUTTON_PRESS:
      return true;
    case GDK_KEY_PRESS:
      return key_counts(event.key);
    case GDK_KEY_RELEASE:
      std::erase(m_held, event.key.hardware_keycode);
      return false;
    default:
      return false;
  }
}

bool PressFilter::key_counts(const GdkEventKey& key) {
  const std::uint16_t code = key.hardware_keycode;
  // A key the page left alone, the engine hands back to GTK, which emits the same event (same
  // time, same key) on the view again: it was counted the first time. Events never go back in
  // time, so an older one is such a copy too (the server's clock wraps: compared as a difference).
  if (m_last_time) {
    if (static_cast<std::int32_t>(key.time - *m_last_time) < 0) return false;
    if (key.time == *m_last_time && std::ranges::find(m_last_keys, code) != m_last_keys.end())
      return false;
  }
  // A held key repeats: it counted when it went down.
  if (std::ranges::find(m_held, code) != m_held.end()) return false;
  // Escape is the user's way out of whatever a page shows, and a lone modifier only prepares a
  // combination: browsers count neither as the user acting, and neither does velun.
  if (key.keyval == GDK_KEY_Escape || key.is_modifier) return false;
  m_held.push_back(code);
  if (key.time != m_last_time) m_last_keys.clear();
  m_last_time = key.time;
  m_last_keys.push_back(code);
  return true;
}

}  // namespace velun::fw::gtk
