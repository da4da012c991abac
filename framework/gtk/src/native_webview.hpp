// One web view: its page bridge transport, handlers, script queue and requests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "base/report_throttle.hpp"
#include "file_links.hpp"
#include "framework/backend.hpp"
#include "framework/glib_ptr.hpp"
#include "user_presses.hpp"
#include "web_engine.hpp"

namespace velun::fw::gtk {

class NativeWebview {
 public:
  // Told when the widget is destroyed (closed, or with its window).
  using GoneCallback = std::function<void(const Label& webview)>;

  // With a related view the new view shares its web process.
  NativeWebview(WebEngine& engine, BackendHost& host, Label window, WebviewOptions options,
                WebKitWebView* related, GoneCallback on_gone);
  NativeWebview(const NativeWebview&) = delete;
  NativeWebview& operator=(const NativeWebview&) = delete;
  ~NativeWebview();

  [[nodiscard]] const Label& label() const { return m_options.label; }
  [[nodiscard]] const Label& window() const { return m_window; }
  [[nodiscard]] const WebviewOptions& options() const { return m_options; }
  [[nodiscard]] GtkWidget* widget() const { return GTK_WIDGET(m_view.get()); }
  [[nodiscard]] WebKitWebView* view() const { return m_view.get(); }

  void navigate(const std::string& address);
  void reload();
  // Kept until the first load has finished, then run in order. The engine runs it as if the
  // user had acted: with_users_press gives the view a press of its own (a menu item the user
  // chose), and without it the view's last press is withdrawn, so that nothing the script
  // makes the page do counts as the user's.
  void eval(const std::string& script, bool with_users_press);
  // Withdraws the view's last press, as eval does.
  void editing_command(const char* command);
  // The last press of the user's in this view that no call of the program's has withdrawn.
  [[nodiscard]] const Press& press() const { return m_press; }
  [[nodiscard]] Result<std::string> url() const;
  // Stops reporting anything (the window is being torn down).
  void detach();

 private:
  static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void title_cb(GObject* view, GParamSpec* spec, gpointer self);
  static gboolean decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* create_cb(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean script_message_cb(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean key_press_cb(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean user_input_cb(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean focus_out_cb(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean print_cb(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self);
  static gboolean drag_drop_cb(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                               guint time, gpointer self);
  static void destroy_cb(GtkWidget* widget, gpointer self);

  [[nodiscard]] Webview handle() const;
  bool allow_new_window(const NavigationRequest& request);
  [[nodiscard]] NavigationRequest request_of(WebKitNavigationAction* action) const;
  void deliver(const std::string& script, bool with_users_press);
  // A line on standard error for a refused over-long address, a few at most.
  void say_too_long();

  WebEngine& m_engine;
  BackendHost& m_host;
  Label m_window;
  WebviewOptions m_options;
  GoneCallback m_on_gone;
  GObjectPtr<WebKitUserContentManager> m_content;
  std::optional<FileLinkWatch> m_file_links;
  GObjectPtr<WebKitWebView> m_view;
  std::vector<SignalConnection> m_signals;
  SignalConnection m_destroy_watch;  // kept after detach(), to know the widget is gone
  bool m_reporting = true;
  bool m_widget_destroyed = false;
  bool m_first_load_finished = false;
  std::vector<std::pair<std::string, bool>> m_pending_scripts;  // with the user's press
  // The address of a new-window request already answered by decide-policy, so that the
  // "create" signal that follows does not ask the handler again.
  std::string m_new_window_asked;
  gint64 m_drop_time = 0;
  PressFilter m_press_filter;
  Press m_press;
  // The press that opened the last print dialog.
  std::uint64_t m_printed_press = 0;
  ReportThrottle m_long_addresses{1, std::chrono::seconds(5)};
};

}  // namespace velun::fw::gtk
