#include "app_core.hpp"

namespace velun::fw {

Result<void> AppCore::download_allowed(const DownloadRequest& request) {
  // A view that is gone, or no decision at all, saves nothing.
  if (!m_handlers.download) return fail("nothing decides downloads");
  if (!has_webview(request.webview)) return fail("its web view is gone");
  return m_handlers.download(handle(), request);
}

}  // namespace velun::fw
