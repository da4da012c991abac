// Menu accelerators as GDK key values and modifier masks.
#pragma once

#include <optional>
#include <string>

#include "framework/menu.hpp"

namespace velun::fw::gtk {

struct KeyBinding {
  unsigned keyval = 0;     // lower case; Tab for both Tab and Shift+Tab
  unsigned modifiers = 0;  // a GdkModifierType mask
  // GTK's accelerator groups refuse some keys (Tab among them): the window matches those itself.
  bool manual = false;
};

// None when the key has no GDK name.
std::optional<KeyBinding> key_binding(const Accelerator& accelerator);
// The binding a key event stands for, in the form key_binding gives (for matching).
KeyBinding key_event_binding(unsigned keyval, unsigned state);
// GDK's name of a key value ("comma", "Tab"), for messages and tests.
std::string key_value_name(unsigned keyval);

}  // namespace velun::fw::gtk
