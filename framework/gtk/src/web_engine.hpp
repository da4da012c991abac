// The web context shared by every web view: its process model and the embedded-page scheme.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "downloads.hpp"
#include "framework/backend.hpp"
#include "framework/glib_ptr.hpp"

namespace velun::fw::gtk {

class WebEngine {
 public:
  // Website data is kept in folders named folder_name under the user's data and cache folders.
  // find_source names the web view a download came from.
  WebEngine(BackendHost& host, std::string folder_name, Downloads::FindSource find_source)
      : m_host(host),
        m_folder_name(std::move(folder_name)),
        m_find_source(std::move(find_source)) {}
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  // A new web view with its own content manager and settings. With a related view it shares
  // that view's web process; otherwise it gets a process of its own.
  WebKitWebView* new_view(WebKitUserContentManager* content, WebKitSettings* settings,
                          WebKitWebView* related);

  // Numbers the user's input events across every view (main thread only), so that one event
  // is told from the next wherever it happened.
  std::uint64_t next_user_input() { return ++m_user_inputs; }

 private:
  WebKitWebContext* context();
  static void scheme_request_cb(WebKitURISchemeRequest* request, gpointer self);

  BackendHost& m_host;
  std::string m_folder_name;
  Downloads::FindSource m_find_source;
  GObjectPtr<WebKitWebContext> m_context;
  std::uint64_t m_user_inputs = 0;
  std::optional<Downloads> m_downloads;  // after the context: it is disconnected first
};

}  // namespace velun::fw::gtk
