/*
 * Turns accelerator texts into GDK keyval and modifier pairs, and turns key events into the same
 * form, so that the two can be compared. Keyvals are lowered on both sides. A binding is marked
 * manual where GTK would reject it as an accelerator.
 */
#include "key_names.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

namespace velun::fw::gtk {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Cast to unsigned char because std::tolower is undefined for negative char values.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Names an accelerator text may use that GDK spells differently.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kAliases{{
    {"plus", "plus"},        {"minus", "minus"},        {"equal", "equal"},
    {"space", "space"},      {"enter", "Return"},       {"return", "Return"},
    {"esc", "Escape"},       {"escape", "Escape"},      {"backspace", "BackSpace"},
    {"delete", "Delete"},    {"del", "Delete"},         {"insert", "Insert"},
    {"pageup", "Page_Up"},   {"pagedown", "Page_Down"}, {"up", "Up"},
    {"down", "Down"},        {"left", "Left"},          {"right", "Right"},
    {"arrowup", "Up"},       {"arrowdown", "Down"},     {"arrowleft", "Left"},
    {"arrowright", "Right"},
}};

unsigned keyval_for(std::string_view key) {
  if (key.size() == 1) {
    // A single byte is taken as a Unicode code point and lowered, so "A" gives 0x41 → GDK_KEY_A →
    // GDK_KEY_a. Bytes above 127 are read as Latin-1.
    return gdk_keyval_to_lower(gdk_unicode_to_keyval(static_cast<unsigned char>(key[0])));
  }
  const std::string name = lower(key);
  for (const auto& [alias, gdk_name] : kAliases) {
    // Names are compared in lower case and the first match wins.
    if (name == alias) return gdk_keyval_from_name(std::string(gdk_name).c_str());
  }
  if (name == "tab") return GDK_KEY_Tab;
  if (name == "home") return GDK_KEY_Home;
  if (name == "end") return GDK_KEY_End;
  // "f5" becomes "F5" and "f12" becomes "F12"; an "f" followed by something GDK does not know
  // gives VoidSymbol, which key_binding refuses.
  if (name.size() >= 2 && name[0] == 'f' && std::isdigit(static_cast<unsigned char>(name[1]))) {
    std::string function_key = "F";
    function_key.append(name, 1);
    return gdk_keyval_from_name(function_key.c_str());
  }
  // The text is passed in its own case here, since GDK names such as "KP_Add" are case-sensitive;
  // an unknown name becomes 0.
  const unsigned keyval = gdk_keyval_from_name(std::string(key).c_str());
  return keyval == GDK_KEY_VoidSymbol ? 0 : gdk_keyval_to_lower(keyval);
}

}  // namespace

std::optional<KeyBinding> key_binding(const Accelerator& accelerator) {
  const unsigned keyval = keyval_for(accelerator.key);
  // Both 0 and VoidSymbol mean "no such key", and either gives no binding.
  if (keyval == 0 || keyval == GDK_KEY_VoidSymbol) return std::nullopt;
  unsigned mods = 0;
  if (accelerator.ctrl) mods |= GDK_CONTROL_MASK;
  if (accelerator.shift) mods |= GDK_SHIFT_MASK;
  if (accelerator.alt) mods |= GDK_MOD1_MASK;
  if (accelerator.super) mods |= GDK_SUPER_MASK;
  KeyBinding binding{keyval, mods, false};
  // manual is set only where gtk_accelerator_valid rejects the keyval and modifier pair.
  binding.manual = !gtk_accelerator_valid(keyval, static_cast<GdkModifierType>(mods));
  return binding;
}

KeyBinding key_event_binding(unsigned keyval, unsigned state) {
  // Shift+Tab arrives as ISO_Left_Tab.
  if (keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab) keyval = GDK_KEY_Tab;
  // Modifiers outside GTK's default mask, such as Caps Lock, are dropped. A Shift+A event
  // therefore gives GDK_KEY_a with the Shift bit, the same as key_binding gives for the text "A"
  // with shift set.
  const unsigned mods = state & gtk_accelerator_get_default_mod_mask();
  return KeyBinding{gdk_keyval_to_lower(keyval), mods, false};
}

std::string key_value_name(unsigned keyval) {
  const char* name = gdk_keyval_name(keyval);
  // An unknown keyval gives an empty string.
  return name ? name : "";
}

}  // namespace velun::fw::gtk
