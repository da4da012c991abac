// Renders the neutral menu model as one window's GTK menu bar with its accelerators.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "framework/menu.hpp"
#include "framework/types.hpp"
#include "native_window.hpp"

namespace velun::fw::gtk {

struct MenuActions {
  std::function<void(const std::string& id)> own_item;
  std::function<void(const Label& window, const PredefinedItem& item)> predefined_item;
};

// Services, Hide, Hide Others and Show All have no counterpart on Linux and are left out, with
// the separators they would leave doubled. Cut, Copy, Paste and Select All get no key bindings of
// their own (the page handles those keys natively); Undo and Redo, which WebKitGTK leaves to the
// application, act on the keys the page did not handle. Every Edit entry acts on the focused page.
WindowMenu build_window_menu(const MenuBar& model, const Label& window, const MenuActions& actions);

// The standard About dialog, non-modal, over the given window.
void show_about_dialog(GtkWindow* parent, const AboutMetadata& about);

// The editing command of an Edit role, or null for other roles.
const char* editing_command(PredefinedRole role);

}  // namespace velun::fw::gtk
