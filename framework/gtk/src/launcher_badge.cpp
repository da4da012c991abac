#include "launcher_badge.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velun::fw::gtk {
namespace {

// Any object path serves; listeners match on the application URI.
constexpr const char* kObjectPath = "/com/canonical/unity/launcherentry/velun";
// About one frame: no launcher shows a badge faster than it draws.
constexpr unsigned kGatherMs = 16;

// Only an existing bus: GIO would otherwise try to autolaunch one through X11.
bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime && *runtime && std::filesystem::exists(std::string(runtime) + "/bus", error);
}

}  // namespace

LauncherBadge::LauncherBadge(const std::string& desktop_file)
    : m_app_uri("application://" + desktop_file) {}

GDBusConnection* LauncherBadge::bus() {
  if (!m_tried) {
    m_tried = true;
    if (session_bus_known()) {
      GError* error = nullptr;
      m_bus =
          GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
      if (error) g_error_free(error);
    }
  }
  return m_bus.get();
}

LauncherBadge::~LauncherBadge() { flush(); }

void LauncherBadge::show(std::optional<std::int64_t> count) {
  m_pending = count;
  if (m_source == 0) m_source = g_timeout_add(kGatherMs, &LauncherBadge::send_cb, this);
}

int LauncherBadge::send_cb(void* self) {
  auto& badge = *static_cast<LauncherBadge*>(self);
  badge.m_source = 0;
  badge.send_pending();
  return G_SOURCE_REMOVE;
}

void LauncherBadge::flush() {
  send_pending();
  // The signal must leave before the process does.
  if (m_bus) g_dbus_connection_flush_sync(m_bus.get(), nullptr, nullptr);
}

void LauncherBadge::send_pending() {
  if (m_source != 0) {
    g_source_remove(m_source);
    m_source = 0;
  }
  if (!m_pending) return;
  const auto count = *m_pending;
  m_pending.reset();
  send(count);
}

void LauncherBadge::send(std::optional<std::int64_t> count) {
  GDBusConnection* connection = bus();
  if (!connection || m_shown == count) return;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible",
                        g_variant_new_boolean(count.has_value()));
  GError* error = nullptr;
  g_dbus_connection_emit_signal(connection, nullptr, kObjectPath,
                                "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", m_app_uri.c_str(), &properties), &error);
  // A bus that went away leaves the badge as it was; nothing else depends on it.
  if (error) {
    g_error_free(error);
  } else {
    m_shown = count;
  }
}

}  // namespace velun::fw::gtk
