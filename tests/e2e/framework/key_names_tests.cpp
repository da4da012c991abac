// Menu accelerators as GDK key bindings: the keys GTK spells differently, and the ones its
// accelerator groups refuse (which the window then matches itself).
#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include "key_names.hpp"

namespace velun::fw::gtk {
namespace {

// One accelerator with the GDK binding it must give. The accelerator's four flags map, in order,
// to the Control, Shift, Mod1 and Super masks, as the rows show. manual marks a binding the window
// matches itself.
struct Case {
  const char* name;
  Accelerator accelerator;
  const char* keyval_name;
  unsigned modifiers;
  bool manual;
};

// The rows expect letters in lower case even with Shift ("N" gives "n"), keys named by character
// or by word ("," gives comma, "Plus" gives plus), and GTK's spellings Return and BackSpace. Only
// the two Control+Tab rows are manual.
const Case kCases[] = {
    {"letter is lower case", {true, false, false, false, "N"}, "n", GDK_CONTROL_MASK, false},
    {"shift letter",
     {true, true, false, false, "N"},
     "n",
     GDK_CONTROL_MASK | GDK_SHIFT_MASK,
     false},
    {"comma by character", {true, false, false, false, ","}, "comma", GDK_CONTROL_MASK, false},
    {"plus by name", {true, false, false, false, "Plus"}, "plus", GDK_CONTROL_MASK, false},
    {"enter is Return", {false, false, true, false, "Enter"}, "Return", GDK_MOD1_MASK, false},
    {"backspace spelling",
     {true, false, false, false, "Backspace"},
     "BackSpace",
     GDK_CONTROL_MASK,
     false},
    {"function key", {false, false, false, false, "F5"}, "F5", 0, false},
    {"super modifier", {false, false, false, true, "K"}, "k", GDK_SUPER_MASK, false},
    {"ctrl tab is matched by the window",
     {true, false, false, false, "Tab"},
     "Tab",
     GDK_CONTROL_MASK,
     true},
    {"ctrl shift tab too",
     {true, true, false, false, "Tab"},
     "Tab",
     GDK_CONTROL_MASK | GDK_SHIFT_MASK,
     true},
};

TEST(KeyBinding, MapsAcceleratorKeysToGdk) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto binding = key_binding(c.accelerator);
    ASSERT_TRUE(binding.has_value());
    // Compared by keyval name, so a failure prints a readable key name and not a number.
    EXPECT_EQ(key_value_name(binding->keyval), c.keyval_name);
    EXPECT_EQ(binding->modifiers, c.modifiers);
    EXPECT_EQ(binding->manual, c.manual);
  }
}

TEST(KeyBinding, UnknownKeyHasNoBinding) {
  // An unknown key name yields an empty optional, not a binding to some fallback key.
  EXPECT_FALSE(key_binding(Accelerator{true, false, false, false, "NoSuchKey"}).has_value());
}

TEST(KeyBinding, KeyEventsMatchTheirAccelerator) {
  // Shift+Tab arrives as ISO_Left_Tab with Shift; lock keys do not count.
  const auto shift_tab = key_binding(Accelerator{true, true, false, false, "Tab"});
  // A raw event must reduce to the accelerator's own binding: ISO_Left_Tab becomes Tab, and the
  // Mod2 bit is dropped from the mask.
  const auto event =
      key_event_binding(GDK_KEY_ISO_Left_Tab, GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD2_MASK);
  EXPECT_EQ(event.keyval, shift_tab->keyval);
  EXPECT_EQ(event.modifiers, shift_tab->modifiers);
  // Shift+letter arrives upper case.
  const auto shift_n = key_binding(Accelerator{true, true, false, false, "N"});
  const auto upper =
      key_event_binding(GDK_KEY_N, GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_LOCK_MASK);
  EXPECT_EQ(upper.keyval, shift_n->keyval);
  EXPECT_EQ(upper.modifiers, shift_n->modifiers);
}

}  // namespace
}  // namespace velun::fw::gtk
