#include "app_core.hpp"

namespace velun::fw {

bool AppCore::download_allowed(const DownloadRequest& request) {
  // A view that is gone, or no decision at all, saves nothing.
  if (!m_handlers.download || !has_webview(request.webview)) return false;
  return m_handlers.download(handle(), request);
}

}  // namespace velun::fw
