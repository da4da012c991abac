// The native message dialog: informational, one OK button, no parent, not modal.
#pragma once

#include <string>

namespace velun::fw::gtk {

// Shows the dialog and returns at once; the dialog goes away when answered.
void show_message_dialog(const std::string& title, const std::string& text);

}  // namespace velun::fw::gtk
