// A window's menu replaced on the GTK backend, with GTK's own complaints caught. Needs a display
// (run through run-xvfb.sh).
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "menu_bar.hpp"
#include "native_window.hpp"

namespace velun::fw::gtk {
namespace {

// Every warning and critical GLib logs while it lives.
class LogCatcher {
 public:
  // Installs itself as GLib's default log handler, with this as its user data, which is why
  // copying is deleted; the previous handler is kept so the destructor can restore it.
  LogCatcher() { m_previous = g_log_set_default_handler(&LogCatcher::note, this); }
  ~LogCatcher() { g_log_set_default_handler(m_previous, nullptr); }
  LogCatcher(const LogCatcher&) = delete;
  LogCatcher& operator=(const LogCatcher&) = delete;
  const std::vector<std::string>& messages() const { return m_messages; }

 private:
  static void note(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self) {
    // Only critical, warning and error messages are kept; everything else is dropped here and not
    // passed on to the previous handler.
    if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR)) == 0) return;
    // Stored as "domain: message", with an empty domain when none is given.
    static_cast<LogCatcher*>(self)->m_messages.push_back(std::string(domain ? domain : "") + ": " +
                                                         message);
  }
  GLogFunc m_previous = nullptr;
  std::vector<std::string> m_messages;
};

// A single "Window" submenu whose two items carry shortcuts, so each set_menu has keys to bind.
MenuBar menu_with_shortcuts() {
  MenuBar bar;
  bar.submenus.push_back(Submenu{"Window",
                                 true,
                                 std::nullopt,
                                 {OwnItem{"new-window", "New Window", true, "CmdOrCtrl+Shift+N"},
                                  OwnItem{"close-window", "Close", true, "CmdOrCtrl+W"}}});
  return bar;
}

TEST(NativeWindowMenu, ReplacingAMenuLeavesGtkQuietAndOneKeyGroupOnAShownBar) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
      << "no X display: these tests run through run-xvfb.sh, which starts one";
  const MenuActions actions{[](const std::string&) {}, [](const Label&, const PredefinedItem&) {}};
  // Each pass builds a fresh window and catcher, once with the bar shown and once hidden.
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "menu bar shown" : "menu bar hidden");
    LogCatcher caught;
    WindowOptions options;
    options.label = "window-1";
    options.menu_bar = shown;
    NativeWindow window(options, {});
    // Three replacements in a row: a key group left over from an earlier menu would raise the
    // count above one.
    for (int i = 0; i < 3; ++i) {
      window.set_menu(build_window_menu(menu_with_shortcuts(), options.label, actions),
                      window.shows_menu_bar());
      // A hidden bar's keys are matched by the window itself, never by an attached group.
      EXPECT_EQ(g_slist_length(gtk_accel_groups_from_object(G_OBJECT(window.window()))),
                shown ? 1u : 0u);
    }
    // Any GTK or GLib warning raised while building or replacing the menus fails this pass.
    EXPECT_EQ(caught.messages(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace velun::fw::gtk
