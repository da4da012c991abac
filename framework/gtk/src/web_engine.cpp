/*
 * Builds the one WebKit web context on first use, with its own data and cache folders, the
 * embedded scheme and download handling, then makes web views in it and answers embedded-scheme
 * requests with pages from the host.
 */
#include "web_engine.hpp"

#include <string>

#include "compat.hpp"
#include "framework/embedded.hpp"

namespace velun::fw::gtk {

WebKitWebContext* WebEngine::context() {
  // Later calls return the same context; the first caller pays for building it.
  if (m_context) return m_context.get();
  // By default WebKit names these folders after the program's name, which is its application id;
  // the pages' stored data stays where it has always been.
  const GCharPtr data(g_build_filename(g_get_user_data_dir(), m_folder_name.c_str(), nullptr));
  const GCharPtr cache(g_build_filename(g_get_user_cache_dir(), m_folder_name.c_str(), nullptr));
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data.get(), "base-cache-directory",
                                      cache.get(), "hsts-cache-directory", data.get(), nullptr);
  m_context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager));
  // Releases the reference this function got from _new; the context was given the manager when it
  // was made.
  g_object_unref(manager);
  const std::string scheme(kEmbeddedScheme);
  webkit_web_context_register_uri_scheme(m_context.get(), scheme.c_str(),
                                         &WebEngine::scheme_request_cb, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
  // Secure and CORS-enabled, or WebKitGTK 2.46+ skips the handler for top-level navigations;
  // local, or requests carry no Origin header.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  // Downloads are attached once, to this context, when it is built.
  m_downloads.emplace(m_context.get(), m_host, m_find_source);
  return m_context.get();
}

WebKitWebView* WebEngine::new_view(WebKitUserContentManager* content, WebKitSettings* settings,
                                   WebKitWebView* related) {
  // A related view brings its own web context, so context() is not called on this path.
  if (related) {
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                        "user-content-manager", content, "settings", settings,
                                        nullptr));
  }
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(),
                                      "user-content-manager", content, "settings", settings,
                                      nullptr));
}

void WebEngine::scheme_request_cb(WebKitURISchemeRequest* request, gpointer self) {
  auto* engine = static_cast<WebEngine*>(self);
  // G_URI_FLAGS_ENCODED leaves the percent escapes in the path for the host to decode.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  // Only the embedded host is served; any other host, or an address that does not parse, ends as
  // not found.
  const bool own_host = host && std::string(host) == kEmbeddedHost;
  // The raw (still percent-encoded) path without its leading slash: the host decodes it.
  std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  // For example, "/docs/a%20b.html" becomes "docs/a%20b.html".
  if (path.starts_with('/')) path.erase(0, 1);

  std::optional<std::string> page;
  if (own_host) page = engine->m_host.embedded_page(path);
  // The error is freed once the request has been finished with it.
  if (!page) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Every page the host returns is served as HTML.
  finish_scheme_request(request, std::move(*page), "text/html");
}

}  // namespace velun::fw::gtk
