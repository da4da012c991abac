#include "render_fallbacks.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace velun::fw::gtk {
namespace {

bool has_render_node() {
  std::error_code error;
  std::filesystem::directory_iterator it("/dev/dri", error);
  if (error) return false;
  for (const auto& entry : it) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

void apply_render_fallbacks() {
  if (has_render_node()) return;
  // setenv with overwrite 0 keeps a value the user chose. Turning compositing off as well made
  // no difference to memory or to what is drawn here, so it stays on.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("GDK_GL", "disable", 0);
}

}  // namespace velun::fw::gtk
