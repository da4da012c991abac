/*
 * Shows an informational dialog, using the title as both the primary text and the window title,
 * and destroys it on any response.
 */
#include "message_dialog.hpp"

#include <gtk/gtk.h>

namespace velun::fw::gtk {

void show_message_dialog(const std::string& title, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", title.c_str());
  // An empty text leaves out the secondary line.
  if (!text.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace velun::fw::gtk
