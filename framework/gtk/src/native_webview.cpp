#include "native_webview.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/report.hpp"
#include "compat.hpp"
#include "framework/bridge_text.hpp"
#include "framework/embedded.hpp"

namespace velun::fw::gtk {
namespace {

// A navigation of type "other" this soon after a drop is the drop's own navigation.
constexpr gint64 kDropNavigationWindowUs = 2'000'000;

// world: none for the page's own world. Every frame runs the bridge: a frame's calls are its
// own and judged by its own origin.
void add_user_script(WebKitUserContentManager* content, const std::string& source,
                     WebKitUserContentInjectedFrames frames, const char* world = nullptr) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), frames,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), frames,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// The engine's way back to the document that posted; it takes a string value, which must be
// made in a script context of the UI process.
class ScriptReply final : public PageReply {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : m_reply(webkit_script_message_reply_ref(reply)),
        m_context(GObjectPtr<JSCContext>::adopt(JSC_CONTEXT(g_object_ref(context)))) {}
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;
  // Unanswered, the engine answers undefined by itself, which the bridge world turns into a
  // failed call.
  ~ScriptReply() override { webkit_script_message_reply_unref(m_reply); }

  void send(std::shared_ptr<const std::string> text) override {
    if (m_sent || !text) return;
    m_sent = true;
    auto* held = new std::shared_ptr<const std::string>(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(
        (*held)->data(), (*held)->size(),
        +[](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); },
        held);
    JSCValue* value = jsc_value_new_string_from_bytes(m_context.get(), bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(m_reply, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* m_reply;
  GObjectPtr<JSCContext> m_context;
  bool m_sent = false;
};

std::string start_address(const WebviewUrl& url) {
  return url.kind == WebviewUrl::Kind::Embedded ? embedded_url(url.value) : url.value;
}

std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// The engine keeps copies of an address it goes on with in this process after the navigation,
// its download and the view are gone: a page clicking 5 MiB data: links by script left some
// 300 MiB behind that nothing gave back (not the allocator, not our downloads). Addresses
// longer than Chromium carries between its processes (2 MiB) are refused before the engine
// goes on; a page that saves that much uses a blob: address.
constexpr std::size_t kMaxAddressBytes = std::size_t{2} << 20;

bool too_long(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri && std::strlen(uri) > kMaxAddressBytes;
}

}  // namespace

NativeWebview::NativeWebview(WebEngine& engine, BackendHost& host, Label window,
                             WebviewOptions options, WebKitWebView* related, GoneCallback on_gone)
    : m_engine(engine),
      m_host(host),
      m_window(std::move(window)),
      m_options(std::move(options)),
      m_on_gone(std::move(on_gone)) {
  m_content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string world(kBridgeWorld);
  const std::string handler(kBridgeHandler);
  add_user_script(m_content.get(), m_host.bridge_world_script(),
                  WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, world.c_str());
  add_user_script(m_content.get(), m_host.bridge_page_script(),
                  WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  for (const auto& script : m_options.initialization_scripts)
    add_user_script(m_content.get(), script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  // Connected before the handler is registered, so that no early message is lost. Each view
  // has a content manager of its own, which names the sending view. The handler exists in the
  // bridge world only: page scripts cannot post to it.
  m_signals.emplace_back(m_content.get(),
                         ("script-message-with-reply-received::" + handler).c_str(),
                         G_CALLBACK(&NativeWebview::script_message_cb), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      m_content.get(), handler.c_str(), world.c_str());

  WebKitSettings* settings = webkit_settings_new();
  if (m_options.user_agent) webkit_settings_set_user_agent(settings, m_options.user_agent->c_str());
  // Every window.open reaches the new-window handler instead of the popup blocker.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  m_view = GObjectPtr<WebKitWebView>::adopt(engine.new_view(m_content.get(), settings, related));
  g_object_unref(settings);

  auto* instance = m_view.get();
  m_signals.emplace_back(instance, "load-changed", G_CALLBACK(&NativeWebview::load_changed_cb),
                         this);
  m_signals.emplace_back(instance, "notify::title", G_CALLBACK(&NativeWebview::title_cb), this);
  m_signals.emplace_back(instance, "decide-policy", G_CALLBACK(&NativeWebview::decide_policy_cb),
                         this);
  m_signals.emplace_back(instance, "create", G_CALLBACK(&NativeWebview::create_cb), this);
  m_destroy_watch =
      SignalConnection(instance, "destroy", G_CALLBACK(&NativeWebview::destroy_cb), this);
  if (m_options.zoom_hotkeys) {
    m_signals.emplace_back(instance, "key-press-event", G_CALLBACK(&NativeWebview::key_press_cb),
                           this);
  }
  // Real input reaches the widget before the page; what the page does with it comes back as
  // requests the engine marks as the user's.
  for (const char* signal : {"button-press-event", "key-press-event", "key-release-event"})
    m_signals.emplace_back(instance, signal, G_CALLBACK(&NativeWebview::user_input_cb), this);
  m_signals.emplace_back(instance, "focus-out-event", G_CALLBACK(&NativeWebview::focus_out_cb),
                         this);
  m_signals.emplace_back(instance, "print", G_CALLBACK(&NativeWebview::print_cb), this);
  if (!m_options.drag_drop_handling) {
    m_signals.emplace_back(instance, "drag-drop", G_CALLBACK(&NativeWebview::drag_drop_cb), this);
  }
  // A refused file: link goes through the navigation filter like any other link, naming the
  // documents it was clicked in.
  m_file_links.emplace(
      m_content.get(), [this](const std::string& address, std::vector<std::string> origins) {
        if (!m_reporting || !m_options.on_navigation) return;
        (void)m_options.on_navigation(
            NavigationRequest{address, true, m_press.number, std::move(origins), m_press.at});
      });
  webkit_web_view_load_uri(instance, start_address(m_options.url).c_str());
}

NativeWebview::~NativeWebview() {
  detach();
  m_destroy_watch.disconnect();
  if (m_view && !m_widget_destroyed) gtk_widget_destroy(widget());
}

void NativeWebview::detach() {
  m_reporting = false;
  m_signals.clear();
}

Webview NativeWebview::handle() const { return Webview(m_host.handle(), m_options.label); }

void NativeWebview::navigate(const std::string& address) {
  webkit_web_view_load_uri(m_view.get(), address.c_str());
}

void NativeWebview::reload() { webkit_web_view_reload(m_view.get()); }

void NativeWebview::eval(const std::string& script, bool with_users_press) {
  // A script evaluated before the first page exists would be dropped.
  if (!m_first_load_finished) {
    m_pending_scripts.emplace_back(script, with_users_press);
    return;
  }
  deliver(script, with_users_press);
}

void NativeWebview::deliver(const std::string& script, bool with_users_press) {
  // WebKitGTK runs every script it is given as the user's gesture, and the page's listeners
  // with it: only the press the gate sees tells the user's doing from the program's.
  m_press = with_users_press ? Press{m_engine.next_user_input(), std::chrono::steady_clock::now()}
                             : Press{};
  evaluate_script(m_view.get(), script);
}

void NativeWebview::editing_command(const char* command) {
  m_press = {};
  webkit_web_view_execute_editing_command(m_view.get(), command);
}

Result<std::string> NativeWebview::url() const {
  const char* uri = webkit_web_view_get_uri(m_view.get());
  if (!uri || !*uri) return fail("the web view has no address");
  return std::string(uri);
}

bool NativeWebview::allow_new_window(const NavigationRequest& request) {
  // No handler denies.
  return m_options.on_new_window && m_options.on_new_window(request) == NewWindowResponse::Allow;
}

void NativeWebview::say_too_long() {
  auto held = m_long_addresses.admit(ReportThrottle::Clock::now());
  if (!held) return;
  std::string line =
      "refused to go to an address longer than " + std::to_string(kMaxAddressBytes) + " bytes";
  if (*held > 0) line += " (" + std::to_string(*held) + " more since)";
  report_error(line);
}

NavigationRequest NativeWebview::request_of(WebKitNavigationAction* action) const {
  NavigationRequest request;
  request.address = request_uri(action);
  request.user_gesture = action && webkit_navigation_action_is_user_gesture(action);
  request.user_input = m_press.number;
  request.user_input_at = m_press.at;
  return request;
}

void NativeWebview::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* webview = static_cast<NativeWebview*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    if (webview->m_options.on_page_load)
      webview->m_options.on_page_load(webview->handle(), PageLoad::Started);
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (!webview->m_first_load_finished) {
    webview->m_first_load_finished = true;
    // A view added while a sibling view had not drawn its first frame yet can be left with
    // that frame never shown; drawing the loaded page once more shows it.
    gtk_widget_queue_draw(GTK_WIDGET(webview->m_view.get()));
    auto scripts = std::exchange(webview->m_pending_scripts, {});
    for (const auto& [script, with_press] : scripts) webview->deliver(script, with_press);
  }
  if (webview->m_options.on_page_load)
    webview->m_options.on_page_load(webview->handle(), PageLoad::Finished);
}

void NativeWebview::title_cb(GObject*, GParamSpec*, gpointer self) {
  auto* webview = static_cast<NativeWebview*>(self);
  if (!webview->m_options.on_title_change) return;
  const char* title = webkit_web_view_get_title(webview->m_view.get());
  webview->m_options.on_title_change(webview->handle(), title ? title : "");
}

gboolean NativeWebview::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  auto* webview = static_cast<NativeWebview*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (too_long(webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision)))) {
      webview->say_too_long();
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // With the framework's drop handling off, drops belong to the page: a drop the page left
    // alone must not replace it with the dropped file or link.
    if (webview->m_drop_time != 0 &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
        g_get_monotonic_time() - webview->m_drop_time < kDropNavigationWindowUs) {
      webview->m_drop_time = 0;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // WebKitGTK does not tell which frame navigates, so the filter sees frames too.
    const auto& filter = webview->m_options.on_navigation;
    if (filter && !filter(webview->request_of(action))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto request = webview->request_of(action);
    if (!webview->allow_new_window(request)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    webview->m_new_window_asked = request.address;
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* NativeWebview::create_cb(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* webview = static_cast<NativeWebview*>(self);
  auto request = webview->request_of(action);
  if (!webview->m_new_window_asked.empty() && webview->m_new_window_asked == request.address) {
    webview->m_new_window_asked.clear();
  } else {
    webview->allow_new_window(request);
  }
  // The web view never opens a window of its own; an allowing handler opens what it wants.
  return nullptr;
}

gboolean NativeWebview::script_message_cb(WebKitUserContentManager*, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer self) {
  auto* webview = static_cast<NativeWebview*>(self);
  auto way_back = std::make_unique<ScriptReply>(reply, jsc_value_get_context(value));
  std::string body;
  if (jsc_value_is_string(value)) {
    GCharPtr text(jsc_value_to_string(value));
    if (text) body = text.get();
  }
  webview->m_host.bridge_message(webview->m_options.label, body, std::move(way_back));
  return TRUE;
}

gboolean NativeWebview::key_press_cb(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* webview = static_cast<NativeWebview*>(self);
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK &&
      (event->state & gtk_accelerator_get_default_mod_mask()) !=
          (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) {
    return FALSE;
  }
  WebKitWebView* view = webview->m_view.get();
  const double zoom = webkit_web_view_get_zoom_level(view);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      webkit_web_view_set_zoom_level(view, std::min(zoom * 1.1, 5.0));
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      webkit_web_view_set_zoom_level(view, std::max(zoom / 1.1, 0.3));
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      webkit_web_view_set_zoom_level(view, 1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean NativeWebview::user_input_cb(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* webview = static_cast<NativeWebview*>(self);
  if (webview->m_press_filter.counts(*event))
    webview->m_press = Press{webview->m_engine.next_user_input(), std::chrono::steady_clock::now()};
  return FALSE;  // the page still receives it
}

gboolean NativeWebview::focus_out_cb(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<NativeWebview*>(self)->m_press_filter.forget_held_keys();
  return FALSE;
}

gboolean NativeWebview::print_cb(WebKitWebView*, WebKitPrintOperation*, gpointer self) {
  auto* webview = static_cast<NativeWebview*>(self);
  const Press& press = webview->m_press;
  // A dialog holds the window until it is answered: a page gets one per fresh press, so one
  // that keeps printing cannot keep the user from leaving.
  const bool fresh = press.number != 0 && press.number != webview->m_printed_press &&
                     std::chrono::steady_clock::now() - press.at < kUserPressLifetime;
  if (!fresh) return TRUE;  // handled: no dialog
  webview->m_printed_press = press.number;
  return FALSE;
}

gboolean NativeWebview::drag_drop_cb(GtkWidget*, GdkDragContext*, gint, gint, guint,
                                     gpointer self) {
  static_cast<NativeWebview*>(self)->m_drop_time = g_get_monotonic_time();
  return FALSE;  // the page still receives the drop
}

void NativeWebview::destroy_cb(GtkWidget*, gpointer self) {
  auto* webview = static_cast<NativeWebview*>(self);
  webview->m_widget_destroyed = true;
  if (!webview->m_reporting) return;
  webview->detach();
  // The owner only moves this object aside here; it is deleted later, outside the signal.
  webview->m_on_gone(webview->m_options.label);
}

}  // namespace velun::fw::gtk
