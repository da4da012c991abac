// The GTK backend: the Backend contract on top of the native pieces. Which windows and web views
// exist is the core's record; here a label only finds its native object.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/backend.hpp"
#include "launcher_badge.hpp"
#include "main_loop.hpp"
#include "native_webview.hpp"
#include "native_window.hpp"
#include "web_engine.hpp"

namespace velun::fw::gtk {

struct GtkBackendOptions {
  // The desktop file's name without ".desktop"; also the window class.
  std::string application_id;
  // The name people read; it also names the folders of the pages' website data.
  std::string application_name;
  // Child web views share the web process of their window's first view (a few MiB each)
  // instead of starting one of their own (tens of MiB each), at the cost of isolation between
  // the pages of one window.
  bool related_child_views = true;
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkBackendOptions options);
  ~GtkBackend() override;

  void attach(BackendHost& host) override;
  [[nodiscard]] bool is_main_thread() const override;
  bool post(std::function<void()> task) override;
  int run_loop() override;
  void quit(int code) override;

  Result<void> set_activation_policy(ActivationPolicy policy) override;
  Result<void> set_menu(const MenuBar& menu) override;
  void message_dialog(const std::string& title, const std::string& text) override;

  Result<void> create_window(const WindowOptions& options,
                             const std::optional<WebviewOptions>& single_view) override;
  Result<void> add_child_webview(const Label& window, const WebviewOptions& options,
                                 LogicalRect bounds) override;
  Result<void> window_request(const Label& window, const WindowRequest& request) override;
  Result<void> webview_request(const Label& webview, const WebviewRequest& request) override;

  Result<std::string> webview_url(const Label& webview) override;
  Result<PhysicalSize> inner_size(const Label& window) override;
  Result<double> scale_factor(const Label& window) override;
  Result<bool> is_fullscreen(const Label& window) override;
  Result<bool> is_focused(const Label& window) override;
  Result<bool> is_visible(const Label& window) override;
  bool observe_full_screen(const Label& window,
                           std::function<void(bool entering)> observer) override;

 private:
  struct WindowEntry {
    std::unique_ptr<NativeWindow> native;
    std::vector<Label> webviews;  // creation order
  };

  // For the core's calls, which name only what exists: a missing label is a fault.
  WindowEntry& window_entry(const Label& label);
  NativeWebview& native_webview(const Label& label);
  // For the backend's own events and deferred work, which may come after a thing has gone.
  WindowEntry* find_window(const Label& label);
  NativeWebview* find_webview(const Label& label);
  NativeWebview& add_webview(WindowEntry& window, const WebviewOptions& options,
                             WebKitWebView* related, std::optional<LogicalRect> bounds);
  void install_menu(NativeWindow& window);
  static int terminate_cb(void* self);
  void apply_default_icon();
  void predefined_item(const Label& window, const PredefinedItem& item);

  void on_window_destroyed(const Label& label);
  void on_webview_gone(const Label& label);
  void bury(std::unique_ptr<NativeWebview> webview);
  void bury(std::unique_ptr<NativeWindow> window);

  GtkBackendOptions m_options;
  BackendHost* m_host = nullptr;
  MainLoop m_loop;
  std::unique_ptr<WebEngine> m_engine;
  LauncherBadge m_badge;
  std::optional<MenuBar> m_menu;
  ActivationPolicy m_policy = ActivationPolicy::Regular;
  bool m_icon_applied = false;
  bool m_tearing_down = false;
  unsigned m_terminate_source = 0;
  std::map<Label, WindowEntry> m_windows;
  std::map<Label, std::unique_ptr<NativeWebview>> m_webviews;
  // Destroyed widgets' owners wait here until their signal handlers have returned.
  std::vector<std::unique_ptr<NativeWebview>> m_dead_webviews;
  std::vector<std::unique_ptr<NativeWindow>> m_dead_windows;
  IdleQueue m_idle;  // declared last: its pending work refers to the members above
};

std::unique_ptr<Backend> make_gtk_backend(GtkBackendOptions options);

}  // namespace velun::fw::gtk
