// The launcher badge: the count shown on the program's launcher icon, sent as the
// com.canonical.Unity.LauncherEntry.Update signal on the session bus (docks and panels listen).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "gobject_ptr.hpp"

namespace velun::fw::gtk {

class LauncherBadge {
 public:
  // The launcher entry is named by the desktop file's name, "<application id>.desktop".
  explicit LauncherBadge(const std::string& desktop_file);

  // A count shows the badge; none hides it. Without a session bus nothing happens.
  void show(std::optional<std::int64_t> count);

 private:
  GDBusConnection* bus();
  std::string m_app_uri;
  GObjectPtr<GDBusConnection> m_bus;
  bool m_tried = false;
  // What the launcher was last told; the same badge again sends nothing.
  std::optional<std::optional<std::int64_t>> m_shown;
};

}  // namespace velun::fw::gtk
