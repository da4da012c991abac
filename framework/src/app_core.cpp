/*
 * Runs the application core, which owns the platform backend, a task runtime, and a mutex-guarded
 * registry. The registry maps window labels to their webviews and each webview to its window. Work
 * from other threads reaches the event loop through post, request and queue, and window or webview
 * creation enters the registry before the backend is called. Run events (ready, exit requested,
 * reopen, exit) go to the one handler that run installs, while window and menu events fan out to
 * listener lists. finish_run ends a run only once, and can replace the process with a fresh copy
 * of the executable to restart it.
 */
#include "app_core.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/leak_check.hpp"
#include "base/os_error.hpp"
#include "base/report.hpp"
#include "framework/bridge_text.hpp"
#include "os/descriptor_limit.hpp"
#include "process_info.hpp"
#include "single_instance.hpp"

namespace velun::fw {

namespace {

// This exit code marks a restart; handle_exit_request and restart use it to tell a refused restart
// apart from an ordinary exit.
constexpr int kRestartCode = 2147483647;

}  // namespace

Error AppCore::no_window(const Label& window) {
  return Error{"no window with the label `" + window + "`"};
}
Error AppCore::no_webview(const Label& webview) {
  return Error{"no webview with the label `" + webview + "`"};
}

AppCore::AppCore(std::unique_ptr<Backend> backend, AppContext context, CoreHandlers handlers)
    : m_backend(std::move(backend)),
      m_context(std::move(context)),
      m_handlers(std::move(handlers)),
      m_runtime(std::make_unique<Runtime>()),
      m_executable(record_executable_path()),
      m_invoke_key(make_invoke_key()),
      m_bridge_page_script(page_bridge_script()),
      m_bridge_world_script(world_bridge_script(m_invoke_key)) {}

// Stops the single-instance listener and the runtime even when finish_run never ran.
AppCore::~AppCore() {
  if (m_single_instance) m_single_instance->stop();
  m_runtime->shutdown();
}

// ---- run events ----

void AppCore::deliver(RunEvent& event) {
  if (m_run_handler) m_run_handler(handle(), event);
}

void AppCore::set_run_event_handler(RunEventHandler handler) { m_run_handler = std::move(handler); }

void AppCore::loop_ready() {
  // The setup hook runs only on the first ready call; if it fails, the loop is told to quit with
  // code 1 and no ReadyEvent is delivered.
  if (!m_setup_done) {
    m_setup_done = true;
    if (m_handlers.setup) {
      auto done = m_handlers.setup(handle());
      if (!done) {
        report_error("the setup hook failed: " + done.error().text);
        m_backend->quit(1);
        return;
      }
    }
  }
  RunEvent event = ReadyEvent{};
  deliver(event);
}

bool AppCore::exit_requested(std::optional<int> code) {
  RunEvent event = ExitRequested(code);
  deliver(event);
  // The handler can mark the event prevented; a true result means the exit may go ahead.
  return !std::get<ExitRequested>(event).prevented();
}

void AppCore::quit() { m_backend->quit(0); }

void AppCore::reopen(bool has_visible_windows) {
  RunEvent event = ReopenEvent{has_visible_windows};
  deliver(event);
}

void AppCore::handle_exit_request(int code) {
  // This runs on the event loop, posted by request_exit or restart; an allowed exit quits the
  // backend with the same code.
  if (exit_requested(code)) {
    m_backend->quit(code);
  } else if (code == kRestartCode) {
    // A refused restart must not turn a later, ordinary exit into one.
    m_restart = false;
  }
}

Result<void> AppCore::request_exit(int code) {
  // Checked first so a request after the end fails fast; post checks again, and the backend's post
  // can still refuse.
  if (m_loop_ended.load()) return fail("the event loop has ended");
  if (!post([this, code] { handle_exit_request(code); })) return fail("the event loop has ended");
  return {};
}

void AppCore::restart() {
  // The flag is set first because finish_run reads it to decide whether to exec the executable
  // again.
  m_restart = true;
  if (is_main_thread()) {
    // The main thread cannot park: it ends the run here and starts the executable again.
    if (!exit_requested(kRestartCode)) fatal("the restart was refused by the run-event handler");
    m_backend->quit(kRestartCode);
    // finish_run delivers ExitEvent and may exec the executable; if it returns, the process ends
    // through _exit with its code, skipping static destructors and atexit handlers.
    int code = finish_run(kRestartCode);
    std::fflush(nullptr);
    check_leaks_before_leaving();
    ::_exit(code);
  }
  (void)post([this] { handle_exit_request(kRestartCode); });
  m_runtime->park_forever();
}

int AppCore::run(RunEventHandler handler) {
  set_run_event_handler(std::move(handler));
  int code = m_backend->run_loop();
  return finish_run(code);
}

int AppCore::finish_run(int code, bool start_again) {
  // exchange makes this run only once: a second call, such as one from restart after run, returns
  // the code untouched.
  if (m_loop_ended.exchange(true)) return code;
  RunEvent event = ExitEvent{};
  deliver(event);
  m_runtime->shutdown();
  if (m_single_instance) m_single_instance->stop();
  if (!m_restart.load() || !start_again) return code;
  if (m_executable.empty()) {
    report_error("cannot restart: the executable's path is unknown");
    return code;
  }
  // Output buffers are flushed first because execv replaces the process without running exit
  // handlers.
  std::fflush(nullptr);
  // The new run raises the limit itself, and must record the one the user gave to pass it on.
  os::restore_start_descriptor_limit();
  check_leaks_before_leaving();
  // The new process gets only the executable path as argv, with none of the original arguments.
  char* const argv[] = {m_executable.data(), nullptr};
  ::execv(m_executable.c_str(), argv);
  // execv returns only on failure, so reaching here means the restart failed and the run ends with
  // the old code.
  report_error("cannot restart " + m_executable + ": " + last_os_error_text());
  return code;
}

// ---- thread hand-off ----

bool AppCore::is_main_thread() const { return m_backend->is_main_thread(); }

bool AppCore::post(std::function<void()> task) {
  if (m_loop_ended.load()) return false;
  return m_backend->post(std::move(task));
}

Result<void> AppCore::request(std::function<Result<void>()> action) {
  // On the main thread the action runs now and its error is returned. From other threads it is
  // posted and its result dropped, so only a posting failure is reported.
  if (m_loop_ended.load()) return fail("the event loop has ended");
  if (is_main_thread()) return action();
  if (!post([action = std::move(action)] { (void)action(); }))
    return fail("the event loop has ended");
  return {};
}

// Always posts, even from the main thread, so the action runs in a later loop turn.
Result<void> AppCore::queue(std::function<Result<void>()> action) {
  if (!post([action = std::move(action)] { (void)action(); }))
    return fail("the event loop has ended");
  return {};
}

Result<void> AppCore::window_request(const Label& window, WindowRequest request) {
  // Close requests are always queued, so on the main thread they run later rather than inside the
  // current call; other requests go through request.
  bool close = std::holds_alternative<CloseRequest>(request);
  auto action = [this, window, request = std::move(request)]() -> Result<void> {
    // The label is checked when the action runs, since the window may be gone by then.
    if (!has_window(window)) return fail(no_window(window));
    return m_backend->window_request(window, request);
  };
  return close ? queue(std::move(action)) : this->request(std::move(action));
}

Result<void> AppCore::webview_request(const Label& webview, WebviewRequest request) {
  bool close = std::holds_alternative<CloseRequest>(request);
  auto action = [this, webview, request = std::move(request)]() -> Result<void> {
    if (!has_webview(webview)) return fail(no_webview(webview));
    return m_backend->webview_request(webview, request);
  };
  return close ? queue(std::move(action)) : this->request(std::move(action));
}

Result<void> AppCore::create_window(WindowOptions options,
                                    std::optional<WebviewOptions> single_view) {
  // A single-view window's webview takes the window's label, so both registry maps hold the same
  // label.
  if (single_view) single_view->label = options.label;
  return read<void>([this, options = std::move(options),
                     single_view = std::move(single_view)]() mutable -> Result<void> {
    const Label label = options.label;
    {
      std::lock_guard lock(m_registry_mutex);
      if (m_registry.windows.contains(label))
        return fail("a window with the label `" + label + "` already exists");
      if (single_view && m_registry.webviews.contains(label))
        return fail("a webview with the label `" + label + "` already exists");
      // Entered before the backend runs, so events fired while it builds find the window.
      m_registry.windows[label] = single_view ? std::vector<Label>{label} : std::vector<Label>{};
      if (single_view) m_registry.webviews[label] = label;
    }
    // The context's page scripts are inserted ahead of the caller's own initialization scripts.
    if (single_view && m_context.page_scripts) {
      auto& scripts = single_view->initialization_scripts;
      scripts.insert(scripts.begin(), m_context.page_scripts->begin(),
                     m_context.page_scripts->end());
    }
    auto created = m_backend->create_window(options, single_view);
    // On backend failure the registry entries made above are removed again, so the label can be
    // used later.
    if (!created) forget_window(label);
    return created;
  });
}

Result<void> AppCore::add_child_webview(const Label& window, WebviewOptions options,
                                        LogicalRect bounds) {
  return read<void>([this, window, options = std::move(options), bounds]() mutable -> Result<void> {
    const Label label = options.label;
    {
      std::lock_guard lock(m_registry_mutex);
      auto found = m_registry.windows.find(window);
      if (found == m_registry.windows.end()) return fail(no_window(window));
      if (m_registry.webviews.contains(label))
        return fail("a webview with the label `" + label + "` already exists");
      found->second.push_back(label);
      m_registry.webviews[label] = window;
    }
    if (m_context.page_scripts) {
      auto& scripts = options.initialization_scripts;
      scripts.insert(scripts.begin(), m_context.page_scripts->begin(),
                     m_context.page_scripts->end());
    }
    auto added = m_backend->add_child_webview(window, options, bounds);
    // On failure, webview_destroyed takes the label out of the window's list, the webview map and
    // the access map.
    if (!added) webview_destroyed(label);
    return added;
  });
}

// ---- registry ----

void AppCore::forget_window(const Label& window) {
  std::lock_guard lock(m_registry_mutex);
  auto found = m_registry.windows.find(window);
  if (found == m_registry.windows.end()) return;
  // Every webview of the window leaves both the webview map and the access map.
  for (const auto& webview : found->second) {
    m_registry.webviews.erase(webview);
    m_registry.access.erase(webview);
  }
  m_registry.windows.erase(found);
}

void AppCore::webview_destroyed(const Label& webview) {
  std::lock_guard lock(m_registry_mutex);
  auto found = m_registry.webviews.find(webview);
  if (found == m_registry.webviews.end()) return;
  auto window = m_registry.windows.find(found->second);
  // std::erase removes the label from the owning window's list; the window entry itself stays.
  if (window != m_registry.windows.end()) std::erase(window->second, webview);
  m_registry.webviews.erase(found);
  m_registry.access.erase(webview);
}

bool AppCore::observe_full_screen(const Label& window,
                                  std::function<void(bool entering)> observer) {
  // Refused off the main thread, after the loop has ended, or for an unknown window; false tells
  // the caller that no observer was set.
  if (!is_main_thread() || loop_ended() || !has_window(window)) return false;
  return m_backend->observe_full_screen(window, std::move(observer));
}

void AppCore::window_event(const Label& window, const WindowEvent& event) {
  // Destroyed drops the window from the registry before listeners run, so has_window is already
  // false inside them.
  if (std::holds_alternative<Destroyed>(event)) forget_window(window);
  Window handle_of_window(handle(), window);
  for (const auto& listener : m_handlers.window_listeners) listener(handle_of_window, event);
}

void AppCore::menu_event(const std::string& id) {
  MenuEvent event{id};
  for (const auto& listener : m_handlers.menu_listeners) listener(handle(), event);
}

bool AppCore::has_window(const Label& window) const {
  std::lock_guard lock(m_registry_mutex);
  return m_registry.windows.contains(window);
}

bool AppCore::has_webview(const Label& webview) const {
  std::lock_guard lock(m_registry_mutex);
  return m_registry.webviews.contains(webview);
}

std::optional<Label> AppCore::window_of(const Label& webview) const {
  std::lock_guard lock(m_registry_mutex);
  auto found = m_registry.webviews.find(webview);
  if (found == m_registry.webviews.end()) return std::nullopt;
  return found->second;
}

std::vector<Label> AppCore::window_labels() const {
  std::lock_guard lock(m_registry_mutex);
  std::vector<Label> out;
  for (const auto& [label, views] : m_registry.windows) out.push_back(label);
  return out;
}

std::vector<Label> AppCore::webview_labels() const {
  std::lock_guard lock(m_registry_mutex);
  std::vector<Label> out;
  for (const auto& [label, window] : m_registry.webviews) out.push_back(label);
  return out;
}

std::vector<Label> AppCore::webviews_of(const Label& window) const {
  std::lock_guard lock(m_registry_mutex);
  auto found = m_registry.windows.find(window);
  if (found == m_registry.windows.end()) return {};
  return found->second;
}

// ---- states, menu, components ----

void* AppCore::find_state(std::type_index type) const {
  std::lock_guard lock(m_states_mutex);
  auto found = m_states.find(type);
  return found == m_states.end() ? nullptr : found->second.get();
}

bool AppCore::add_state(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(m_states_mutex);
  // emplace keeps the first value: a second add for the same type returns false and leaves the
  // stored value in place.
  return m_states.emplace(type, std::move(value)).second;
}

Result<void> AppCore::install_menu() {
  // A missing menu hook means no menu, and that is not an error.
  if (!m_handlers.menu) return {};
  auto menu = VELUN_TRY(m_handlers.menu(handle()));
  return m_backend->set_menu(menu);
}

Result<void> AppCore::start_single_instance(SecondInstanceCallback callback) {
  std::string path = single_instance_socket_path(m_context.app_settings.identifier);
  // The callback holds only a weak pointer, so a second-instance message that arrives after the
  // core is gone is dropped and does not keep the core alive.
  std::weak_ptr<AppCore> weak = weak_from_this();
  m_single_instance = SingleInstance::start(
      path, [weak, callback = std::move(callback)](std::vector<std::string> args, std::string cwd) {
        auto core = weak.lock();
        if (!core) return;
        AppHandle app(core);
        // The user callback is handed to runtime().spawn rather than run inside the listener.
        core->runtime().spawn(
            [app, callback, args = std::move(args), cwd = std::move(cwd)]() mutable {
              callback(app, std::move(args), std::move(cwd));
            });
      });
  return {};
}

void AppCore::message_dialog(std::string title, std::string text) {
  // Without the dialog component the request is reported and dropped.
  if (!m_dialog) {
    report_error("a message dialog was asked for without the dialog component");
    return;
  }
  (void)request([this, title = std::move(title), text = std::move(text)]() -> Result<void> {
    m_backend->message_dialog(title, text);
    return {};
  });
}

// ---- host services ----

std::optional<std::string> AppCore::embedded_page(const std::string& path) {
  if (!m_context.asset_table) return std::nullopt;
  return m_context.asset_table->serve(path);
}

AppHandle AppCore::handle() { return AppHandle(shared_from_this()); }

}  // namespace velun::fw
