#include "file_links.hpp"

#include <cstring>
#include <utility>

namespace velun::fw::gtk {
namespace {

// The page's own scripts share neither this world's globals nor its message handler, so they
// can neither call the handler nor change what the script sees of the event.
constexpr const char* kWorld = "velun-file-links";
constexpr const char* kHandler = "velunFileLink";

// Only a real click counts, and only where the engine itself refuses the link: on web pages.
// The page's own click handlers run first; a click one of them cancelled opens nothing. The
// message names the document's origin and its ancestors' (read in this world, out of the
// page's reach), then the address.
constexpr const char* kScript = R"JS((() => {
  addEventListener("click", (event) => {
    if (!event.isTrusted || !/^https?:/.test(self.origin)) return;
    const link = event.composedPath().find(
        (node) => (node.localName === "a" || node.localName === "area") &&
                  typeof node.href === "string" && node.hasAttribute("href"));
    if (!link) return;
    let address;
    try { address = new URL(link.href); } catch (e) { return; }
    if (address.protocol !== "file:") return;
    const origins = [self.origin, ...Array.from(location.ancestorOrigins || [])];
    setTimeout(() => {
      if (!event.defaultPrevented)
        webkit.messageHandlers.velunFileLink.postMessage(origins.join(" ") + "\n" + address.href);
    }, 0);
  }, true);
})();)JS";

// "origin origin ...\naddress", as the script above sends it.
bool split_message(const char* text, std::string& address, std::vector<std::string>& origins) {
  const char* line_end = std::strchr(text, '\n');
  if (!line_end) return false;
  address = line_end + 1;
  std::string origin;
  for (const char* c = text; c <= line_end; ++c) {
    if (*c == ' ' || c == line_end) {
      if (!origin.empty()) origins.push_back(std::exchange(origin, {}));
    } else {
      origin += *c;
    }
  }
  return !origins.empty();
}

}  // namespace

FileLinkWatch::FileLinkWatch(WebKitUserContentManager* content, Handler on_link)
    : m_on_link(std::move(on_link)) {
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  m_signal =
      SignalConnection(content, (std::string("script-message-received::") + kHandler).c_str(),
                       G_CALLBACK(&FileLinkWatch::message_cb), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld);
}

void FileLinkWatch::message_cb(WebKitUserContentManager*, WebKitJavascriptResult* result,
                               gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  std::string address;
  std::vector<std::string> origins;
  if (!text || !split_message(text.get(), address, origins)) return;
  // Interned by GLib, lower case.
  const char* scheme = g_uri_peek_scheme(address.c_str());
  if (!scheme || std::strcmp(scheme, "file") != 0) return;
  static_cast<FileLinkWatch*>(self)->m_on_link(address, std::move(origins));
}

}  // namespace velun::fw::gtk
