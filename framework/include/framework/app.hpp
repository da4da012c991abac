// The framework interface that app/ sees: a builder, an application, and cheap handles to the
// application, its windows and its web views, usable from any thread.
//
// Requests (show, hide, focus, navigate, evaluate, ...) made on the main thread are handled at
// once; from another thread they are posted to the main thread. Property reads (url, sizes,
// focus, full screen) block their sender until the main thread answers. A close request is
// always queued. Once the event loop has ended every request fails.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "base/error.hpp"
#include "base/fatal.hpp"
#include "framework/context.hpp"
#include "framework/download.hpp"
#include "framework/json.hpp"
#include "framework/menu.hpp"
#include "framework/runtime.hpp"
#include "framework/types.hpp"

namespace velun::fw {

class AppCore;
class Backend;
class Window;
class Webview;
class Updater;
class WeakAppHandle;

// Where a web view starts: a page of the embedded table or an ordinary address.
struct WebviewUrl {
  enum class Kind { Embedded, External };
  Kind kind = Kind::Embedded;
  std::string value;  // embedded path ("index.html") or an absolute address

  static WebviewUrl embedded(std::string path) { return {Kind::Embedded, std::move(path)}; }
  static WebviewUrl external(std::string address) { return {Kind::External, std::move(address)}; }
};

struct WebviewOptions {
  Label label;
  WebviewUrl url = WebviewUrl::embedded("index.html");
  std::optional<std::string> user_agent;
  // Run in the main frame only, at document start, before the page's own scripts.
  std::vector<std::string> initialization_scripts;
  bool focused = true;
  bool drag_drop_handling = true;
  bool zoom_hotkeys = false;
  // Keep position and size in the same proportion to the window's inner size (child views).
  bool auto_resize = false;

  // Each runs on the main thread. A missing navigation filter allows everything; a missing
  // new-window handler denies.
  std::function<bool(const NavigationRequest&)> on_navigation;
  std::function<NewWindowResponse(const NavigationRequest&)> on_new_window;
  std::function<void(const Webview&, PageLoad)> on_page_load;
  std::function<void(const Webview&, const std::string& title)> on_title_change;
};

struct WindowOptions {
  Label label;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool center = false;
  bool focused = true;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool always_on_bottom = false;
  // macOS title-bar styles; a backend without them ignores them.
  bool transparent_titlebar = false;
  bool hidden_title = false;
  bool full_size_content = false;
  // Whether the application menu shows as a bar; its shortcuts work in the window either way.
  bool menu_bar = true;
};

// Answers a page call exactly once; later answers are ignored. Copyable; usable from any thread.
class Resolver {
 public:
  Resolver() = default;
  explicit Resolver(
      std::function<void(bool ok, Json value)> answer,
      std::function<void(std::shared_ptr<const std::string> json_text)> answer_text = {});
  void resolve(Json value) const;
  // Answers with a value already written as JSON text (kept byte for byte: member order, no
  // second serialization of a large value). Shared, a text written once is not copied per call.
  void resolve_json_text(std::shared_ptr<const std::string> json_text) const;
  void reject(Json error) const;
  void reject(std::string text) const { reject(Json(std::move(text))); }

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : m_core(std::move(core)) {}

  // Managed state by type; a missing state is a programming error (fatal).
  template <class T>
  T& state() const {
    void* found = find_state(typeid(T));
    if (!found) fatal(std::string("state not managed: ") + typeid(T).name());
    return *static_cast<T*>(found);
  }
  template <class T>
  [[nodiscard]] T* try_state() const {
    return static_cast<T*>(find_state(typeid(T)));
  }
  // Registers a managed state built from args; false (and nothing changes) when one of that
  // type exists.
  template <class T, class... Args>
  bool manage(Args&&... args) const {
    auto holder = std::make_shared<T>(std::forward<Args>(args)...);
    return add_state(typeid(T), std::shared_ptr<void>(holder, holder.get()));
  }

  [[nodiscard]] std::optional<Window> window(const Label& label) const;
  [[nodiscard]] std::optional<Webview> webview(const Label& label) const;
  // Registry order is unspecified.
  [[nodiscard]] std::vector<Window> windows() const;
  [[nodiscard]] std::vector<Webview> webviews() const;

  // Builds a plain window, or a window with one web view (single_view) carrying the window's
  // label. Off the main thread the build is handed to it and awaited.
  [[nodiscard]] Result<Window> create_window(WindowOptions options,
                                             std::optional<WebviewOptions> single_view = {}) const;

  // Runs task on the main thread; false once the event loop has ended.
  bool post(std::function<void()> task) const;
  [[nodiscard]] bool on_main_thread() const;

  [[nodiscard]] Result<void> set_activation_policy(ActivationPolicy policy) const;
  // Asks the loop to end with this code (run events see an exit request carrying it).
  [[nodiscard]] Result<void> request_exit(int code) const;
  // Marks a restart, requests exit with code 2147483647 and parks the calling thread for good;
  // when the loop has ended the recorded executable is started again.
  [[noreturn]] void restart() const;

  // Message-dialog component: informational, one OK button, no parent, shown without waiting.
  void message_dialog(std::string title, std::string text) const;

  [[nodiscard]] Runtime& runtime() const;
  [[nodiscard]] const AppContext& context() const;
  // The canonical path of the running executable, recorded at start (empty when it passed
  // through a symbolic link or could not be read).
  [[nodiscard]] const std::string& executable_path() const;

  // A reference that does not keep the application alive, for handlers the application owns.
  [[nodiscard]] WeakAppHandle weak() const;

 private:
  // The framework's own parts reach the core through it; it is not part of this interface.
  friend struct CoreAccess;
  void* find_state(std::type_index type) const;
  bool add_state(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<AppCore> m_core;
};

class WeakAppHandle {
 public:
  WeakAppHandle() = default;
  // The application while it exists.
  [[nodiscard]] std::optional<AppHandle> lock() const;

 private:
  friend class AppHandle;
  explicit WeakAppHandle(std::weak_ptr<AppCore> core) : m_core(std::move(core)) {}
  std::weak_ptr<AppCore> m_core;
};

class Webview {
 public:
  Webview(AppHandle app, Label label) : m_app(std::move(app)), m_label(std::move(label)) {}
  [[nodiscard]] const Label& label() const { return m_label; }
  [[nodiscard]] const AppHandle& app() const { return m_app; }
  // The window that holds this web view; none once it is gone.
  [[nodiscard]] std::optional<Window> window() const;

  Result<void> navigate(std::string address) const;
  Result<void> reload() const;
  // Evaluated in the main frame. A script asked for before the first load has finished is kept
  // and delivered once the page exists. Nothing the script makes the page do counts as the
  // user's: the view's last press is withdrawn.
  Result<void> eval(std::string script) const;
  // The same for an action the user has just chosen outside the page (a menu item): the page
  // gets a press of its own for it, as if the user had pressed in it. Only for the server's
  // pages.
  Result<void> eval_with_users_press(std::string script) const;
  Result<void> show() const;
  Result<void> hide() const;
  Result<void> focus() const;
  // Closes the web view and drops it from the registry.
  Result<void> close() const;
  // Stacks the view above its siblings.
  Result<void> raise() const;
  // Stops throttling the page when it is hidden or covered (behind mode).
  Result<void> disable_occlusion_detection() const;
  // The current address (a property read).
  [[nodiscard]] Result<std::string> url() const;

 private:
  AppHandle m_app;
  Label m_label;
};

class Window {
 public:
  Window(AppHandle app, Label label) : m_app(std::move(app)), m_label(std::move(label)) {}
  [[nodiscard]] const Label& label() const { return m_label; }
  [[nodiscard]] const AppHandle& app() const { return m_app; }
  // The window's web views in creation order.
  [[nodiscard]] std::vector<Webview> webviews() const;

  Result<void> show() const;
  Result<void> hide() const;
  Result<void> focus() const;
  Result<void> unminimize() const;
  Result<void> set_title(std::string title) const;
  // Always queued: the window receives close requested, then closes.
  Result<void> close() const;
  // The launcher badge: a count, or none to remove it.
  Result<void> set_badge_count(std::optional<std::int64_t> count) const;
  // Puts the window in front without focusing it.
  Result<void> order_front() const;

  [[nodiscard]] Result<PhysicalSize> inner_size() const;
  [[nodiscard]] Result<double> scale_factor() const;
  [[nodiscard]] Result<bool> is_fullscreen() const;
  [[nodiscard]] Result<bool> is_focused() const;

  // Adds a child web view at a logical position and size, visible and above earlier ones.
  [[nodiscard]] Result<Webview> add_child_webview(WebviewOptions options, LogicalRect bounds) const;

  // On the main thread only (false elsewhere): calls observer with true when the window enters
  // full screen and false when it leaves, for the rest of the run.
  bool observe_full_screen(std::function<void(const Window&, bool entering)> observer) const;

 private:
  AppHandle m_app;
  Label m_label;
};

// One page call as the bridge hands it to the invoke handler.
struct Invoke {
  std::string command;
  Json args;               // normally an object of named arguments
  bool raw_bytes = false;  // the call carried raw bytes instead of JSON
  Webview webview;
  Resolver resolver;
  // The serialized origin of the document that made the call ("null" when opaque), which may
  // be a frame's and need not be the web view's current address.
  std::string origin;
  // The serialized origins of the documents it is framed in, nearest first; empty at the top.
  std::vector<std::string> ancestors = {};
};
// True when the handler takes the call (and answers it, now or later); false and the framework
// answers "Command {} not found".
using InvokeHandler = std::function<bool(Invoke)>;

using SecondInstanceCallback =
    std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;

class App {
 public:
  App(std::shared_ptr<AppCore> core) : m_core(std::move(core)) {}
  [[nodiscard]] AppHandle handle() const { return AppHandle(m_core); }
  [[nodiscard]] Result<void> set_activation_policy(ActivationPolicy policy) const;
  // Runs the event loop: the setup hook once when ready, then the ready event; returns the exit
  // code after the exit event (or starts the recorded executable again after a restart).
  int run(std::function<void(const AppHandle&, RunEvent&)> on_run_event);

 private:
  std::shared_ptr<AppCore> m_core;
};

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;

  // Components, initialised in registration order while the application is built.
  AppBuilder& single_instance(SecondInstanceCallback callback);
  AppBuilder& dialog();
  AppBuilder& updater();

  // A second registration of the same type is ignored.
  template <class T, class... Args>
  AppBuilder& manage(Args&&... args) {
    auto holder = std::make_shared<T>(std::forward<Args>(args)...);
    add_state(typeid(T), std::shared_ptr<void>(holder, holder.get()));
    return *this;
  }

  AppBuilder& invoke_handler(InvokeHandler handler);
  AppBuilder& menu(std::function<Result<MenuBar>(const AppHandle&)> builder);
  AppBuilder& setup(std::function<Result<void>(const AppHandle&)> hook);
  AppBuilder& on_menu_event(std::function<void(const AppHandle&, const MenuEvent&)> listener);
  AppBuilder& on_window_event(std::function<void(const Window&, const WindowEvent&)> listener);
  // Whether a download is saved; asked on the main thread. An error says why it is not. Without
  // a decision every download is cancelled.
  AppBuilder& on_download(
      std::function<Result<void>(const AppHandle&, const DownloadRequest&)> decide);

  // Calls the menu builder once and initialises the components; a later start that reaches a
  // running instance ends here with exit status 0.
  [[nodiscard]] Result<App> build(std::unique_ptr<Backend> backend, AppContext context);

 private:
  void add_state(std::type_index type, std::shared_ptr<void> value);
  struct Parts;
  std::unique_ptr<Parts> m_parts;
};

}  // namespace velun::fw
