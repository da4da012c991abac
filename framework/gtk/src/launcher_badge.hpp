// The launcher badge: the count shown on the program's launcher icon, sent as the
// com.canonical.Unity.LauncherEntry.Update signal on the session bus (docks and panels listen).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "framework/glib_ptr.hpp"

namespace velun::fw::gtk {

class LauncherBadge {
 public:
  // The launcher entry is named by the desktop file's name, "<application id>.desktop".
  explicit LauncherBadge(const std::string& desktop_file);
  LauncherBadge(const LauncherBadge&) = delete;
  LauncherBadge& operator=(const LauncherBadge&) = delete;
  ~LauncherBadge();

  // A count shows the badge; none hides it. Without a session bus nothing happens. Changes are
  // gathered and the launcher hears the last one about a frame later: a page that changes its
  // count on every call costs one signal per frame, not one per call.
  void show(std::optional<std::int64_t> count);
  // Sends the change still waiting, if any, and waits until the bus has it (the loop is ending).
  void flush();

 private:
  static int send_cb(void* self);
  void send_pending();
  void send(std::optional<std::int64_t> count);
  GDBusConnection* bus();
  std::string m_app_uri;
  GObjectPtr<GDBusConnection> m_bus;
  bool m_tried = false;
  // What the launcher was last told; the same badge again sends nothing.
  std::optional<std::optional<std::int64_t>> m_shown;
  std::optional<std::optional<std::int64_t>> m_pending;
  unsigned m_source = 0;
};

}  // namespace velun::fw::gtk
