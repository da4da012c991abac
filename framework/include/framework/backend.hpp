// The contract between the framework core and a backend (GTK + WebKitGTK, or the in-memory mock).
// Every Backend method except post() and is_main_thread() is called on the main thread only; the
// core does the thread hand-off. app/ never includes this header.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "framework/app.hpp"
#include "framework/menu.hpp"
#include "framework/types.hpp"

namespace velun::fw {

// The way back to the one document that posted a page call. The engine hands the text to that
// document only; one that has gone away, or been replaced, gets nothing. Used and released on
// the main thread; released unanswered, the document's call fails.
class PageReply {
 public:
  virtual ~PageReply() = default;
  // At most once. Shared: a big answer written once goes out without a copy per call.
  virtual void send(std::shared_ptr<const std::string> text) = 0;
};

// What a backend reports back; implemented by the core. Called on the main thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // The loop is running: the core runs the setup hook, then the ready event.
  virtual void loop_ready() = 0;
  // The last window closed (or the platform asks to quit): true when the loop may end.
  virtual bool exit_requested(std::optional<int> code) = 0;
  // Quit from the menu: ends the loop directly, without an exit request.
  virtual void quit() = 0;
  virtual void reopen(bool has_visible_windows) = 0;
  virtual void window_event(const Label& window, const WindowEvent& event) = 0;
  // A web view is gone (closed, or its window destroyed).
  virtual void webview_destroyed(const Label& webview) = 0;
  virtual void menu_event(const std::string& id) = 0;
  // A message from the bridge world of a document in a web view (bridge_text.hpp), with the way
  // back to that document. Every message is answered through reply, or the reply is released.
  virtual void bridge_message(const Label& webview, const std::string& body,
                              std::unique_ptr<PageReply> reply) = 0;
  // Whether a download that a web view's page started is saved; an error (why not) cancels it.
  virtual Result<void> download_allowed(const DownloadRequest& request) = 0;
  // The embedded-page service: the page for a request path, decompressed.
  virtual std::optional<std::string> embedded_page(const std::string& path) = 0;
  // The bridge's two scripts, for every frame at document start: one in the page's world, one
  // in the bridge world (kBridgeWorld) where the message handler kBridgeHandler is registered.
  virtual const std::string& bridge_page_script() = 0;
  virtual const std::string& bridge_world_script() = 0;
  virtual AppHandle handle() = 0;
};

struct ShowRequest {};
struct HideRequest {};
struct FocusRequest {};
struct UnminimizeRequest {};
struct SetTitleRequest {
  std::string title;
};
struct CloseRequest {};
struct BadgeRequest {
  std::optional<std::int64_t> count;
};
struct OrderFrontRequest {};
// The framework's own window commands that pages may be granted.
struct StartDraggingRequest {};
struct ToggleMaximizeRequest {};
using WindowRequest = std::variant<ShowRequest, HideRequest, FocusRequest, UnminimizeRequest,
                                   SetTitleRequest, CloseRequest, BadgeRequest, OrderFrontRequest,
                                   StartDraggingRequest, ToggleMaximizeRequest>;

struct NavigateRequest {
  std::string address;
};
struct ReloadRequest {};
struct EvalRequest {
  std::string script;
  // The user chose what the script does (a menu item): the page may act on it as on a press.
  bool with_users_press = false;
};
struct RaiseRequest {};
struct DisableOcclusionRequest {};
using WebviewRequest =
    std::variant<NavigateRequest, ReloadRequest, EvalRequest, ShowRequest, HideRequest,
                 FocusRequest, CloseRequest, RaiseRequest, DisableOcclusionRequest>;

class Backend {
 public:
  virtual ~Backend() = default;

  virtual void attach(BackendHost& host) = 0;
  [[nodiscard]] virtual bool is_main_thread() const = 0;
  // Any thread. False once the loop has ended.
  virtual bool post(std::function<void()> task) = 0;
  // Runs the loop until quit(); returns the exit code.
  virtual int run_loop() = 0;
  virtual void quit(int code) = 0;

  virtual Result<void> set_activation_policy(ActivationPolicy policy) = 0;
  virtual Result<void> set_menu(const MenuBar& menu) = 0;
  virtual void message_dialog(const std::string& title, const std::string& text) = 0;

  // A window; with single_view, one web view labelled like the window fills it.
  virtual Result<void> create_window(const WindowOptions& options,
                                     const std::optional<WebviewOptions>& single_view) = 0;
  virtual Result<void> add_child_webview(const Label& window, const WebviewOptions& options,
                                         LogicalRect bounds) = 0;
  virtual Result<void> window_request(const Label& window, const WindowRequest& request) = 0;
  virtual Result<void> webview_request(const Label& webview, const WebviewRequest& request) = 0;

  virtual Result<std::string> webview_url(const Label& webview) = 0;
  virtual Result<PhysicalSize> inner_size(const Label& window) = 0;
  virtual Result<double> scale_factor(const Label& window) = 0;
  virtual Result<bool> is_fullscreen(const Label& window) = 0;
  virtual Result<bool> is_focused(const Label& window) = 0;
  virtual Result<bool> is_visible(const Label& window) = 0;
  virtual bool observe_full_screen(const Label& window,
                                   std::function<void(bool entering)> observer) = 0;
};

}  // namespace velun::fw
