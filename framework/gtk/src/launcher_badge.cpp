#include "launcher_badge.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velun::fw::gtk {
namespace {

// Any object path serves; listeners match on the application URI.
constexpr const char* kObjectPath = "/com/canonical/unity/launcherentry/velun";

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

void LauncherBadge::show(std::optional<std::int64_t> count) {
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
