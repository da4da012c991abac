// The framework's core behind the handles: the backend, the context, managed states, the registry
// of windows and web views, the runtime, the handlers and the page bridge. Private to the
// framework (its mock backend and tests included); app/ goes through the handles of app.hpp only.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "framework/app.hpp"
#include "framework/backend.hpp"

namespace velun::fw {

class SingleInstance;

using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;

// Everything AppBuilder collects before the build.
struct CoreHandlers {
  InvokeHandler invoke;
  std::function<Result<MenuBar>(const AppHandle&)> menu;
  std::function<Result<void>(const AppHandle&)> setup;
  std::vector<std::function<void(const AppHandle&, const MenuEvent&)>> menu_listeners;
  std::vector<std::function<void(const Window&, const WindowEvent&)>> window_listeners;
  std::function<Result<void>(const AppHandle&, const DownloadRequest&)> download;
};

class AppCore final : public BackendHost, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(std::unique_ptr<Backend> backend, AppContext context, CoreHandlers handlers);
  ~AppCore() override;
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // BackendHost
  void loop_ready() override;
  bool exit_requested(std::optional<int> code) override;
  void quit() override;
  void reopen(bool has_visible_windows) override;
  void window_event(const Label& window, const WindowEvent& event) override;
  void webview_destroyed(const Label& webview) override;
  void menu_event(const std::string& id) override;
  void bridge_message(const Label& webview, const std::string& body,
                      std::unique_ptr<PageReply> reply) override;
  std::optional<std::string> embedded_page(const std::string& path) override;
  Result<void> download_allowed(const DownloadRequest& request) override;
  const std::string& bridge_page_script() override { return m_bridge_page_script; }
  const std::string& bridge_world_script() override { return m_bridge_world_script; }
  AppHandle handle() override;

  // Run: installs the run-event handler; run() also runs the backend's loop and then finishes.
  void set_run_event_handler(RunEventHandler handler);
  int run(RunEventHandler handler);
  // After the loop: exit event, runtime stopped, single-instance socket removed, restart if
  // marked (unless start_again is false: the in-memory backend's tests never start a process).
  // Returns the exit code (when a restart could not start the executable, too).
  int finish_run(int code, bool start_again = true);
  [[nodiscard]] bool restart_marked() const { return m_restart.load(); }
  [[nodiscard]] bool loop_ended() const { return m_loop_ended.load(); }

  // Thread hand-off. request(): at once on the main thread, else queued (success once queued).
  // queue(): always queued. read(): at once on the main thread, else queued and awaited.
  [[nodiscard]] bool is_main_thread() const;
  bool post(std::function<void()> task);
  [[nodiscard]] Result<void> request(std::function<Result<void>()> action);
  [[nodiscard]] Result<void> queue(std::function<Result<void>()> action);
  template <class T>
  [[nodiscard]] Result<T> read(std::function<Result<T>()> action);

  // Requests by label; a label that is gone gives an error value.
  [[nodiscard]] Result<void> window_request(const Label& window, WindowRequest request);
  [[nodiscard]] Result<void> webview_request(const Label& webview, WebviewRequest request);
  [[nodiscard]] Result<void> create_window(WindowOptions options,
                                           std::optional<WebviewOptions> single_view);
  [[nodiscard]] Result<void> add_child_webview(const Label& window, WebviewOptions options,
                                               LogicalRect bounds);

  // Property reads by label, answered by the main thread; a label that is gone gives an error
  // value, so the backend is only ever asked about windows and web views that exist.
  template <class T>
  [[nodiscard]] Result<T> read_window(const Label& window,
                                      std::function<Result<T>(Backend&, const Label&)> property);
  template <class T>
  [[nodiscard]] Result<T> read_webview(const Label& webview,
                                       std::function<Result<T>(Backend&, const Label&)> property);
  // Main thread only; false when the window is gone.
  bool observe_full_screen(const Label& window, std::function<void(bool entering)> observer);

  // The registry: the one record of which windows and web views exist. The backends map labels
  // to their native objects and rely on it. Look-ups from any thread.
  [[nodiscard]] bool has_window(const Label& window) const;
  [[nodiscard]] bool has_webview(const Label& webview) const;
  [[nodiscard]] std::optional<Label> window_of(const Label& webview) const;
  [[nodiscard]] std::vector<Label> window_labels() const;
  [[nodiscard]] std::vector<Label> webview_labels() const;
  [[nodiscard]] std::vector<Label> webviews_of(const Label& window) const;

  // Managed states.
  [[nodiscard]] void* find_state(std::type_index type) const;
  bool add_state(std::type_index type, std::shared_ptr<void> value);

  // The menu, the components and the executable path; called once by AppBuilder::build.
  [[nodiscard]] Result<void> install_menu();
  [[nodiscard]] Result<void> start_single_instance(SecondInstanceCallback callback);
  void enable_dialog() { m_dialog = true; }
  void enable_updater() { m_updater = true; }
  [[nodiscard]] bool has_updater() const { return m_updater; }
  void message_dialog(std::string title, std::string text);

  // Exit and restart requests (any thread).
  [[nodiscard]] Result<void> request_exit(int code);
  [[noreturn]] void restart();

  [[nodiscard]] Backend& backend() { return *m_backend; }
  [[nodiscard]] Runtime& runtime() { return *m_runtime; }
  [[nodiscard]] const AppContext& context() const { return m_context; }
  [[nodiscard]] const std::string& executable_path() const { return m_executable; }
  [[nodiscard]] const std::string& invoke_key() const { return m_invoke_key; }

 private:
  // The access decisions of a web view's documents: calling origin -> command -> granted.
  using AccessMemo = std::map<std::string, std::map<std::string, bool, std::less<>>, std::less<>>;
  struct Registry {
    std::map<Label, std::vector<Label>> windows;  // window -> its web views in creation order
    std::map<Label, Label> webviews;              // web view -> its window
    std::map<Label, AccessMemo> access;           // web view -> its documents' decisions
  };
  void deliver(RunEvent& event);
  void handle_exit_request(int code);
  // Main thread only: the backend's reply objects never leave it.
  void answer_page(std::uint64_t id, std::string text);
  // An answer already written as JSON text; the last one's answer text is kept while its
  // JSON text lives, so a page asking again for the same text gets it without a copy.
  void answer_page_json(std::uint64_t id, std::shared_ptr<const std::string> json_text);
  // Sends answer_text() to the call's page on the main thread and releases its way back.
  template <class AnswerText>
  void deliver_answer(std::uint64_t id, AnswerText answer_text);
  void release_reply(std::uint64_t id);
  void run_command(const Label& webview, const Label& window, std::string command,
                   std::string origin, std::vector<std::string> ancestors, Json args,
                   Resolver resolver);
  [[nodiscard]] bool call_allowed(const Label& webview, const Label& window,
                                  const std::string& origin, const std::string& command);
  void forget_window(const Label& window);
  // The errors a request or read by a label that is gone answers with.
  static Error no_window(const Label& window);
  static Error no_webview(const Label& webview);
  // A property read of whatever `exists` finds by label; `gone` names the missing one.
  template <class T>
  [[nodiscard]] Result<T> read_labelled(bool (AppCore::*exists)(const Label&) const,
                                        Error (*gone)(const Label&), const Label& label,
                                        std::function<Result<T>(Backend&, const Label&)> property);

  std::unique_ptr<Backend> m_backend;
  AppContext m_context;
  CoreHandlers m_handlers;
  RunEventHandler m_run_handler;
  std::unique_ptr<Runtime> m_runtime;
  std::unique_ptr<SingleInstance> m_single_instance;
  std::string m_executable;
  std::string m_invoke_key;
  std::string m_bridge_page_script;
  std::string m_bridge_world_script;

  mutable std::mutex m_states_mutex;
  std::map<std::type_index, std::shared_ptr<void>> m_states;

  mutable std::mutex m_registry_mutex;
  Registry m_registry;

  // What a page call's resolver holds of its way back (bridge.cpp).
  struct ReplyTicket;
  // The ways back of the page calls not answered yet; touched on the main thread only.
  struct PendingReply {
    Label webview;
    std::unique_ptr<PageReply> reply;
  };
  std::map<std::uint64_t, PendingReply> m_replies;
  std::weak_ptr<const std::string> m_last_json_answer;
  std::shared_ptr<const std::string> m_last_answer_text;
  std::uint64_t m_next_reply = 0;

  std::atomic<bool> m_loop_ended{false};
  std::atomic<bool> m_restart{false};
  bool m_setup_done = false;
  bool m_dialog = false;
  bool m_updater = false;
};

template <class T>
Result<T> AppCore::read(std::function<Result<T>()> action) {
  if (m_loop_ended.load()) return fail("the event loop has ended");
  if (is_main_thread()) return action();
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  // Only the task holds the promise, so a task dropped unrun breaks it.
  if (!post([promise = std::move(promise), action = std::move(action)] {
        promise->set_value(action());
      }))
    return fail("the event loop has ended");
  // A backend may keep a task that it will never run once its loop has quit; look at the loop
  // now and then instead of waiting for good.
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (m_loop_ended.load()) return fail("the event loop has ended");
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail("the event loop has ended");
  }
}

template <class T>
Result<T> AppCore::read_labelled(bool (AppCore::*exists)(const Label&) const,
                                 Error (*gone)(const Label&), const Label& label,
                                 std::function<Result<T>(Backend&, const Label&)> property) {
  return this->read<T>([this, exists, gone, label, property = std::move(property)]() -> Result<T> {
    if (!(this->*exists)(label)) return fail(gone(label));
    return property(*m_backend, label);
  });
}

template <class T>
Result<T> AppCore::read_window(const Label& window,
                               std::function<Result<T>(Backend&, const Label&)> property) {
  return read_labelled<T>(&AppCore::has_window, &AppCore::no_window, window, std::move(property));
}

template <class T>
Result<T> AppCore::read_webview(const Label& webview,
                                std::function<Result<T>(Backend&, const Label&)> property) {
  return read_labelled<T>(&AppCore::has_webview, &AppCore::no_webview, webview,
                          std::move(property));
}

// The core of a handle, for the framework's own parts.
struct CoreAccess {
  static const std::shared_ptr<AppCore>& of(const AppHandle& app) { return app.m_core; }
};

}  // namespace velun::fw
