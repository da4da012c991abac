// An in-memory backend for tests: windows and web views are records, every request is logged, and
// the "main thread" is the thread that created the mock (a backend call from any other thread
// ends the test process with a message). Nothing runs by itself: post() queues and the test
// drains the queue.
//
//   auto owned = std::make_unique<velun::fw::MockBackend>();
//   auto& mock = *owned;
//   auto app = AppBuilder().invoke_handler(...).setup(...).build(std::move(owned), context);
//   mock.start(*app, on_run_event);          // setup hook + ReadyEvent, without blocking
//   auto reply = mock.bridge_call("window-1", "update_state", {});
//   mock.drain();                             // runs every queued task (answers included)
//   EXPECT_TRUE(reply->ok());
//   EXPECT_EQ(mock.requests_of("window-1"), (std::vector<std::string>{"Unminimize", "Show"}));
//
// A worker thread that waits on the main thread (a property read, a create off the main thread)
// is served with drain_until(predicate). mock.run_loop() (through App::run) blocks like a real
// loop until quit, for tests that run the loop on the main thread and drive it from others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/backend.hpp"

namespace velun::fw {

// The answer the calling document received for one bridge call.
class BridgeReply {
 public:
  [[nodiscard]] bool answered() const;
  // Every answer the document saw for this call; a correct host sends exactly one.
  [[nodiscard]] int answer_count() const;
  [[nodiscard]] bool ok() const;     // answered with a value
  [[nodiscard]] Json value() const;  // the value, or the error value when !ok()
  // The error value as text (a JSON string), empty when there is none.
  [[nodiscard]] std::string error() const;
  // Answers sent after the calling document had gone away or been replaced: nobody got them.
  [[nodiscard]] int dropped_count() const;
  // The host released the way back without answering (the engine then fails the call).
  [[nodiscard]] bool released_unanswered() const;

 private:
  friend class MockBackend;
  void record(bool ok, Json value);
  mutable std::mutex m_mutex;
  int m_count = 0;
  int m_dropped = 0;
  bool m_released_unanswered = false;
  bool m_ok = false;
  Json m_value;
};

struct MockWebview {
  Label label;
  Label window;
  std::string url;
  // Which document the view shows: a new one at each navigation, reload or commit_document().
  std::uint64_t document = 1;
  std::vector<std::string> scripts;  // evaluated, in order, bridge answers included
  bool visible = true;
  bool focused = false;
  bool occlusion_detection = true;
  int reloads = 0;
  LogicalRect bounds;
  WebviewOptions options;
};

struct MockWindow {
  Label label;
  std::string title;
  bool visible = true;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  std::optional<std::int64_t> badge;
  PhysicalSize inner_size;
  double scale_factor = 1.0;
  std::vector<Label> webviews;  // bottom to top: the last is in front
  WindowOptions options;
};

struct RecordedRequest {
  Label target;
  std::string name;    // "Show", "Unminimize", "Eval", "EvalWithPress", "Navigate", "Close", ...
  std::string detail;  // the title, script or address when the request has one
};

class MockBackend final : public Backend {
 public:
  MockBackend();

  // ---- Backend ----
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

  // ---- driving (main thread) ----
  // Installs on_run_event and runs the ready sequence (setup hook, then ReadyEvent).
  void start(App& app, std::function<void(const AppHandle&, RunEvent&)> on_run_event = {});
  // Runs queued tasks until none is left; returns how many ran.
  std::size_t drain();
  // Runs queued tasks, waiting for more, until predicate() holds; false after the timeout.
  bool drain_until(const std::function<bool()>& predicate,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // After quit() outside run_loop(): the loop counts as ended (the exit event has been
  // delivered); the code quit() gave.
  [[nodiscard]] std::optional<int> exit_code() const;
  // AppHandle::restart() was called (and not refused). After start(), the mock never starts a
  // process again: the run ends with exit code 2147483647 and this stays true. Note that
  // restart() parks its calling thread for good: call it from a thread the test can leave.
  [[nodiscard]] bool restart_requested() const;

  // ---- simulated user and page actions (main thread) ----
  void start_load(const Label& webview);
  void finish_load(const Label& webview);
  void report_title(const Label& webview, const std::string& title);
  // The new-window handler's answer (Deny when there is none); none when the view is unknown.
  // An address alone is a request the user did not make.
  std::optional<NewWindowResponse> request_new_window(const Label& webview,
                                                      NavigationRequest request);
  std::optional<NewWindowResponse> request_new_window(const Label& webview, const std::string& url);
  // The navigation filter's answer (true when there is none); none when the view is unknown.
  std::optional<bool> navigation_allowed(const Label& webview, NavigationRequest request);
  std::optional<bool> navigation_allowed(const Label& webview, const std::string& url);
  // A page of the view starts a download of address: whether the host lets it be saved. The
  // view is not looked up first: a label that is gone is the host's to refuse.
  bool request_download(const Label& webview, const std::string& address);
  // The same for a request as the backend makes it (a press behind it, or the second ask).
  Result<void> request_download(const DownloadRequest& request);
  // The view now shows a new document at address (the earlier one is gone).
  void commit_document(const Label& webview, const std::string& address);
  // A call from the document the view shows, as its bridge world posts it: the run's invoke
  // key and the document's origin. With page_address, a document at that address replaces
  // the one shown first (unless the view is there already).
  std::shared_ptr<BridgeReply> bridge_call(const Label& webview, const std::string& command,
                                           Json args = Json::object(),
                                           std::optional<std::string> page_address = {});
  // A call from a frame of the shown document whose own origin is origin ("null": opaque),
  // followed by its ancestors' origins, each after a space, as the bridge world sends them.
  std::shared_ptr<BridgeReply> frame_call(const Label& webview, const std::string& origin,
                                          const std::string& command, Json args = Json::object());
  // Any message body, posted from the shown document.
  std::shared_ptr<BridgeReply> raw_bridge_message(const Label& webview, const std::string& body);
  // The origin the engine gives a document at address ("null" when opaque).
  static std::string origin_of(const std::string& address);
  // Close requested, then destroyed; the last window gone asks the host whether to exit.
  void close_window_by_user(const Label& window);
  void set_fullscreen(const Label& window, bool fullscreen);
  void focus_window(const Label& window);
  void menu_click(const std::string& id);
  void reopen(bool has_visible_windows);
  void set_scale_factor(const Label& window, double factor);

  // ---- inspection (any thread; copies) ----
  [[nodiscard]] std::optional<MockWindow> window(const Label& label) const;
  [[nodiscard]] std::optional<MockWebview> webview(const Label& label) const;
  [[nodiscard]] std::vector<Label> window_labels() const;  // in creation order
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  // Request names sent to one window or web view, in order ("Show", "Focus", ...).
  [[nodiscard]] std::vector<std::string> requests_of(const Label& target) const;
  void clear_requests();
  [[nodiscard]] std::vector<std::string> scripts_of(const Label& webview) const;
  [[nodiscard]] std::optional<MenuBar> menu() const;
  [[nodiscard]] std::optional<ActivationPolicy> activation_policy() const;
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> dialogs() const;
  [[nodiscard]] std::size_t queued() const;
  [[nodiscard]] BackendHost* host() const { return m_host; }

 private:
  class Reply;
  void expect_main(const char* call) const;
  void record(const Label& target, std::string name, std::string detail = {});
  void destroy_window(const Label& label);
  bool run_one();
  void end_if_quit();
  std::string address_of(const WebviewUrl& url) const;
  Webview handle_of(const Label& webview) const;

  BackendHost* m_host = nullptr;
  std::thread::id m_main;
  App* m_app = nullptr;
  bool m_in_run_loop = false;

  mutable std::mutex m_queue_mutex;
  std::condition_variable m_queue_ready;
  std::deque<std::function<void()>> m_queue;
  bool m_ended = false;
  std::optional<int> m_quit_code;
  std::optional<int> m_exit_code;

  mutable std::mutex m_mutex;  // guards everything below
  std::map<Label, MockWindow> m_windows;
  std::vector<Label> m_window_order;
  std::map<Label, MockWebview> m_webviews;
  std::map<Label, std::vector<std::function<void(bool)>>> m_full_screen_observers;
  std::vector<RecordedRequest> m_requests;
  std::optional<MenuBar> m_menu;
  std::optional<ActivationPolicy> m_policy;
  std::vector<std::pair<std::string, std::string>> m_dialogs;
};

}  // namespace velun::fw
