/*
 * Implements the in-memory test backend. Windows and web views are records in maps guarded by
 * m_mutex, and every request the core sends is logged there. Tasks posted from any thread wait in
 * a queue guarded by a separate m_queue_mutex, until the test drains it or run_loop pops them.
 * Simulated user actions release m_mutex before they call into the BackendHost, so host callbacks
 * can call back into the mock without deadlocking on the non-recursive mutex. Bridge calls are
 * sent as the bridge world's text, and their answers are recorded through a Reply that reaches the
 * shared BridgeReply only while the calling document is still shown.
 */
#include "framework/mock_backend.hpp"

#include <algorithm>
#include <cmath>

#include "app_core.hpp"
#include "base/fatal.hpp"
#include "base/overloaded.hpp"
#include "framework/bridge_text.hpp"
#include "framework/embedded.hpp"
#include "url/url.hpp"

namespace velun::fw {

// ---- BridgeReply ----

bool BridgeReply::answered() const {
  // Only answers that reached the shown document are counted here; answers sent to a gone or
  // replaced document go to m_dropped and leave this false.
  std::lock_guard lock(m_mutex);
  return m_count > 0;
}
int BridgeReply::answer_count() const {
  std::lock_guard lock(m_mutex);
  return m_count;
}
bool BridgeReply::ok() const {
  std::lock_guard lock(m_mutex);
  // The first recorded answer alone decides ok and value; see record below.
  return m_count > 0 && m_ok;
}
Json BridgeReply::value() const {
  std::lock_guard lock(m_mutex);
  return m_value;
}
std::string BridgeReply::error() const {
  std::lock_guard lock(m_mutex);
  // This is empty when there is no answer, when the call succeeded, or when the error value is not
  // a JSON string: an error object such as {"code":1} gives "".
  if (m_count == 0 || m_ok || !m_value.is_string()) return {};
  return m_value.get<std::string>();
}
int BridgeReply::dropped_count() const {
  std::lock_guard lock(m_mutex);
  return m_dropped;
}
bool BridgeReply::released_unanswered() const {
  std::lock_guard lock(m_mutex);
  return m_released_unanswered;
}
// Reply::send calls this only after it has checked that the calling document is still shown.
void BridgeReply::record(bool ok, Json value) {
  std::lock_guard lock(m_mutex);
  // The page settles a promise once; later answers are counted but change nothing.
  if (m_count++ > 0) return;
  m_ok = ok;
  m_value = std::move(value);
}

// The mock engine's way back: the answer reaches the calling document while the view still
// shows it; one that has gone away, or been replaced, gets nothing.
class MockBackend::Reply final : public PageReply {
 public:
  // The document number is captured when the call is made; send compares it with the view's
  // current number. For example, a call made at document 3 is followed by a reload that makes it
  // 4, so the answer is counted as dropped.
  Reply(MockBackend& mock, Label webview, std::uint64_t document,
        std::shared_ptr<BridgeReply> reply)
      : m_mock(mock),
        m_webview(std::move(webview)),
        m_document(document),
        m_reply(std::move(reply)) {}
  // Release must also happen on the main thread. Dropped sends still count in m_sends, so an
  // answer sent to a gone document does not mark the call as released unanswered.
  ~Reply() override {
    m_mock.expect_main("PageReply release");
    if (m_sends == 0) {
      std::lock_guard lock(m_reply->m_mutex);
      m_reply->m_released_unanswered = true;
    }
  }
  void send(std::shared_ptr<const std::string> text) override {
    m_mock.expect_main("PageReply::send");
    // This is counted before the shown check, so the destructor treats a dropped answer as a send.
    ++m_sends;
    bool shown = false;
    {
      // Only the mock's lock is held for the lookup. It is released before m_reply's mutex is
      // taken, so the two are never held together.
      std::lock_guard lock(m_mock.m_mutex);
      auto view = m_mock.m_webviews.find(m_webview);
      shown = view != m_mock.m_webviews.end() && view->second.document == m_document;
    }
    if (!shown) {
      std::lock_guard lock(m_reply->m_mutex);
      ++m_reply->m_dropped;
      return;
    }
    auto answer = parse_answer_text(*text);
    // A text that parse_answer_text cannot read becomes a failed call with a fixed message, so a
    // test sees ok() false instead of no answer.
    if (!answer) {
      // What the page's JSON reader would do with a broken answer.
      m_reply->record(false, Json("the answer is not JSON"));
      return;
    }
    m_reply->record(answer->ok, std::move(answer->value));
  }

 private:
  MockBackend& m_mock;
  Label m_webview;
  std::uint64_t m_document;
  std::shared_ptr<BridgeReply> m_reply;
  int m_sends = 0;
};

// ---- Backend ----

// The core must hand every backend call to the main thread; a call from elsewhere is a fault that
// a real backend would turn into a crash far from its cause.
void MockBackend::expect_main(const char* call) const {
  if (!is_main_thread()) fatal(std::string("MockBackend::") + call + " called off the main thread");
}

// The main thread is the constructing thread, so the mock must be built on the thread that will
// drive and drain it.
MockBackend::MockBackend() : m_main(std::this_thread::get_id()) {}

void MockBackend::attach(BackendHost& host) { m_host = &host; }

bool MockBackend::is_main_thread() const { return std::this_thread::get_id() == m_main; }

// This may be called from any thread. Once the run has ended, the task is refused and false is
// returned. The notify comes after unlocking and wakes run_loop or a waiting drain_until.
bool MockBackend::post(std::function<void()> task) {
  {
    std::lock_guard lock(m_queue_mutex);
    if (m_ended) return false;
    m_queue.push_back(std::move(task));
  }
  m_queue_ready.notify_all();
  return true;
}

// Tasks run one at a time outside the queue lock, so a task may post more. A quit code stops the
// loop even with tasks still queued, and those tasks never run.
int MockBackend::run_loop() {
  m_in_run_loop = true;
  m_host->loop_ready();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_queue_mutex);
      // The quit code is tested first, so a quit wins over pending tasks.
      m_queue_ready.wait(lock, [this] { return m_quit_code || !m_queue.empty(); });
      if (m_quit_code) break;
      task = std::move(m_queue.front());
      m_queue.pop_front();
    }
    task();
  }
  std::deque<std::function<void()>> dropped;
  int code = 0;
  {
    std::lock_guard lock(m_queue_mutex);
    // m_ended is set under the same lock that post checks, so no task can enter the queue after
    // the swap.
    m_ended = true;
    dropped.swap(m_queue);
    code = *m_quit_code;
    m_exit_code = code;
  }
  m_in_run_loop = false;
  return code;  // dropped tasks are destroyed here, outside the lock
}

// The first code wins: quit(0) followed by quit(5) keeps 0. Nothing ends here; run_loop, or the
// next end_if_quit, acts on the code.
void MockBackend::quit(int code) {
  {
    std::lock_guard lock(m_queue_mutex);
    if (!m_quit_code) m_quit_code = code;
  }
  m_queue_ready.notify_all();
}

Result<void> MockBackend::set_activation_policy(ActivationPolicy policy) {
  expect_main("set_activation_policy");
  std::lock_guard lock(m_mutex);
  m_policy = policy;
  return {};
}

Result<void> MockBackend::set_menu(const MenuBar& menu) {
  expect_main("set_menu");
  std::lock_guard lock(m_mutex);
  m_menu = menu;
  return {};
}

void MockBackend::message_dialog(const std::string& title, const std::string& text) {
  expect_main("message_dialog");
  std::lock_guard lock(m_mutex);
  m_dialogs.emplace_back(title, text);
}

std::string MockBackend::address_of(const WebviewUrl& url) const {
  return url.kind == WebviewUrl::Kind::Embedded ? embedded_url(url.value) : url.value;
}

Result<void> MockBackend::create_window(const WindowOptions& options,
                                        const std::optional<WebviewOptions>& single_view) {
  expect_main("create_window");
  std::lock_guard lock(m_mutex);
  // A single view takes the window's own label, so that label must be new as both a window and a
  // web view.
  VELUN_ASSERT(!m_windows.contains(options.label));
  VELUN_ASSERT(!single_view || !m_webviews.contains(options.label));
  MockWindow window;
  window.label = options.label;
  window.title = options.title;
  window.visible = options.visible;
  // A window starts focused only when it is also visible, and a focused new window takes focus
  // from every other window.
  window.focused = options.visible && options.focused;
  // Logical size is rounded to whole pixels with no scaling: 800.6 x 600.4 becomes 801 x 600.
  window.inner_size = {static_cast<std::uint32_t>(std::lround(options.inner_size.width)),
                       static_cast<std::uint32_t>(std::lround(options.inner_size.height))};
  window.options = options;
  if (single_view) {
    MockWebview view;
    view.label = options.label;
    view.window = options.label;
    view.url = address_of(single_view->url);
    // The single view fills the whole window from its origin.
    view.bounds = {0, 0, options.inner_size.width, options.inner_size.height};
    view.options = *single_view;
    m_webviews[view.label] = std::move(view);
    window.webviews.push_back(options.label);
  }
  if (window.focused)
    for (auto& [other, state] : m_windows) state.focused = false;
  m_windows[options.label] = std::move(window);
  m_window_order.push_back(options.label);
  return {};
}

Result<void> MockBackend::add_child_webview(const Label& window, const WebviewOptions& options,
                                            LogicalRect bounds) {
  expect_main("add_child_webview");
  std::lock_guard lock(m_mutex);
  auto found = m_windows.find(window);
  VELUN_ASSERT(found != m_windows.end());
  VELUN_ASSERT(!m_webviews.contains(options.label));
  MockWebview view;
  view.label = options.label;
  view.window = window;
  view.url = address_of(options.url);
  view.bounds = bounds;
  view.options = options;
  m_webviews[view.label] = std::move(view);
  // The view is appended to the window's stack, so a new child view sits in front.
  found->second.webviews.push_back(options.label);
  return {};
}

void MockBackend::record(const Label& target, std::string name, std::string detail) {
  m_requests.push_back({target, std::move(name), std::move(detail)});
}

Result<void> MockBackend::window_request(const Label& label, const WindowRequest& request) {
  expect_main("window_request");
  // Closing is deferred so that the host's events are sent after m_mutex is released.
  bool close = false;
  {
    std::lock_guard lock(m_mutex);
    auto found = m_windows.find(label);
    VELUN_ASSERT(found != m_windows.end());
    MockWindow& window = found->second;
    std::visit(Overloaded{
                   [&](const ShowRequest&) {
                     record(label, "Show");
                     window.visible = true;
                     window.minimized = false;
                   },
                   [&](const HideRequest&) {
                     record(label, "Hide");
                     window.visible = false;
                   },
                   [&](const FocusRequest&) {
                     record(label, "Focus");
                     // The target becomes the only focused window. Unlike focus_window, this sends
                     // no Focused events.
                     for (auto& [other, state] : m_windows) state.focused = other == label;
                   },
                   [&](const UnminimizeRequest&) {
                     record(label, "Unminimize");
                     window.minimized = false;
                   },
                   [&](const SetTitleRequest& r) {
                     record(label, "SetTitle", r.title);
                     window.title = r.title;
                   },
                   [&](const CloseRequest&) {
                     record(label, "Close");
                     close = true;
                   },
                   [&](const BadgeRequest& r) {
                     // The detail is the count as text, or empty when the badge is cleared.
                     record(label, "Badge", r.count ? std::to_string(*r.count) : "");
                     window.badge = r.count;
                   },
                   [&](const OrderFrontRequest&) { record(label, "OrderFront"); },
                   [&](const StartDraggingRequest&) { record(label, "StartDragging"); },
                   [&](const ToggleMaximizeRequest&) {
                     record(label, "ToggleMaximize");
                     window.maximized = !window.maximized;
                   },
               },
               request);
  }
  if (close) {
    // A Close request runs the same sequence as a user close: CloseRequested, then destruction,
    // which the listener cannot stop.
    m_host->window_event(label, CloseRequested{});
    destroy_window(label);
  }
  return {};
}

// The window, its views, its order entry and its full-screen observers are erased before Destroyed
// is sent. When this was the last window, the host's exit_requested(none) decides the outcome, and
// true quits with code 0. An unknown label sends nothing.
void MockBackend::destroy_window(const Label& label) {
  bool last = false;
  {
    std::lock_guard lock(m_mutex);
    auto found = m_windows.find(label);
    if (found == m_windows.end()) return;
    for (const auto& view : found->second.webviews) m_webviews.erase(view);
    m_windows.erase(found);
    std::erase(m_window_order, label);
    m_full_screen_observers.erase(label);
    last = m_windows.empty();
  }
  m_host->window_event(label, Destroyed{});
  if (last && m_host->exit_requested(std::nullopt)) quit(0);
}

Result<void> MockBackend::webview_request(const Label& label, const WebviewRequest& request) {
  expect_main("webview_request");
  bool close = false;
  {
    std::lock_guard lock(m_mutex);
    auto found = m_webviews.find(label);
    VELUN_ASSERT(found != m_webviews.end());
    MockWebview& view = found->second;
    std::visit(Overloaded{
                   [&](const NavigateRequest& r) {
                     record(label, "Navigate", r.address);
                     view.url = r.address;
                     // Each navigation or reload bumps the document number, so replies still
                     // pending for the previous document drop their answers.
                     ++view.document;
                   },
                   [&](const ReloadRequest&) {
                     record(label, "Reload");
                     ++view.reloads;
                     ++view.document;
                   },
                   [&](const EvalRequest& r) {
                     record(label, r.with_users_press ? "EvalWithPress" : "Eval", r.script);
                     view.scripts.push_back(r.script);
                   },
                   [&](const ShowRequest&) {
                     record(label, "Show");
                     view.visible = true;
                   },
                   [&](const HideRequest&) {
                     record(label, "Hide");
                     view.visible = false;
                   },
                   [&](const FocusRequest&) {
                     record(label, "Focus");
                     view.focused = true;
                   },
                   [&](const CloseRequest&) {
                     record(label, "Close");
                     close = true;
                   },
                   [&](const RaiseRequest&) {
                     // The view moves to the end of its window's stack, which is the front.
                     record(label, "Raise");
                     auto& stack = m_windows[view.window].webviews;
                     std::erase(stack, label);
                     stack.push_back(label);
                   },
                   [&](const DisableOcclusionRequest&) {
                     record(label, "DisableOcclusion");
                     view.occlusion_detection = false;
                   },
               },
               request);
    // The view leaves its window's stack and the map under the lock; webview_destroyed is sent
    // after the lock is released.
    if (close) {
      if (auto window = m_windows.find(view.window); window != m_windows.end())
        std::erase(window->second.webviews, label);
      m_webviews.erase(found);
    }
  }
  if (close) m_host->webview_destroyed(label);
  return {};
}

Result<std::string> MockBackend::webview_url(const Label& label) {
  expect_main("webview_url");
  std::lock_guard lock(m_mutex);
  auto found = m_webviews.find(label);
  VELUN_ASSERT(found != m_webviews.end());
  return found->second.url;
}

Result<PhysicalSize> MockBackend::inner_size(const Label& label) {
  expect_main("inner_size");
  std::lock_guard lock(m_mutex);
  auto found = m_windows.find(label);
  VELUN_ASSERT(found != m_windows.end());
  return found->second.inner_size;
}

Result<double> MockBackend::scale_factor(const Label& label) {
  expect_main("scale_factor");
  std::lock_guard lock(m_mutex);
  auto found = m_windows.find(label);
  VELUN_ASSERT(found != m_windows.end());
  return found->second.scale_factor;
}

Result<bool> MockBackend::is_fullscreen(const Label& label) {
  expect_main("is_fullscreen");
  std::lock_guard lock(m_mutex);
  auto found = m_windows.find(label);
  VELUN_ASSERT(found != m_windows.end());
  return found->second.fullscreen;
}

Result<bool> MockBackend::is_focused(const Label& label) {
  expect_main("is_focused");
  std::lock_guard lock(m_mutex);
  auto found = m_windows.find(label);
  VELUN_ASSERT(found != m_windows.end());
  return found->second.focused;
}

Result<bool> MockBackend::is_visible(const Label& label) {
  expect_main("is_visible");
  std::lock_guard lock(m_mutex);
  auto found = m_windows.find(label);
  VELUN_ASSERT(found != m_windows.end());
  return found->second.visible;
}

bool MockBackend::observe_full_screen(const Label& label, std::function<void(bool)> observer) {
  expect_main("observe_full_screen");
  std::lock_guard lock(m_mutex);
  VELUN_ASSERT(m_windows.contains(label));
  m_full_screen_observers[label].push_back(std::move(observer));
  return true;
}

// ---- driving ----

void MockBackend::start(App& app, std::function<void(const AppHandle&, RunEvent&)> on_run_event) {
  if (!is_main_thread()) fatal("MockBackend::start off the main thread");
  m_app = &app;
  // This installs the run-event handler and then calls loop_ready as run_loop does, but it returns
  // at once. A quit during the ready sequence ends the run immediately.
  CoreAccess::of(app.handle())->set_run_event_handler(std::move(on_run_event));
  m_host->loop_ready();
  end_if_quit();
}

bool MockBackend::run_one() {
  std::function<void()> task;
  {
    std::lock_guard lock(m_queue_mutex);
    // Nothing runs after the run has ended, even a task a drain still expects.
    if (m_queue.empty() || m_ended) return false;
    task = std::move(m_queue.front());
    m_queue.pop_front();
  }
  task();
  return true;
}

// Inside run_loop nothing happens here, because the loop ends itself. Otherwise this acts once per
// run after quit(): it marks the run ended, keeps the exit code, drops the queued tasks unrun, and
// tells the core through finish_run. A second call returns early because m_ended is set.
void MockBackend::end_if_quit() {
  if (m_in_run_loop) return;
  std::optional<int> code;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(m_queue_mutex);
    if (!m_quit_code || m_ended) return;
    m_ended = true;
    code = m_quit_code;
    m_exit_code = code;
    dropped.swap(m_queue);
  }
  // As in run_loop, the dropped tasks are destroyed outside the queue lock.
  dropped.clear();
  if (m_app) CoreAccess::of(m_app->handle())->finish_run(*code, false);
}

std::size_t MockBackend::drain() {
  if (!is_main_thread()) fatal("MockBackend::drain off the main thread");
  std::size_t ran = 0;
  while (run_one()) ++ran;
  end_if_quit();
  return ran;
}

bool MockBackend::drain_until(const std::function<bool()>& predicate,
                              std::chrono::milliseconds timeout) {
  if (!is_main_thread()) fatal("MockBackend::drain_until off the main thread");
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The predicate is checked after each task, so draining stops at the first task that makes it
    // true and leaves later tasks queued.
    while (run_one()) {
      if (predicate()) {
        end_if_quit();
        return true;
      }
    }
    end_if_quit();
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The predicate may turn true on another thread without posting anything: look again soon.
    auto slice =
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
    std::unique_lock lock(m_queue_mutex);
    // The wait ends at a new post or after at most 2 ms. With the default 10 s timeout, that
    // allows roughly 5000 rounds.
    m_queue_ready.wait_until(lock, slice, [this] { return !m_queue.empty(); });
  }
}

bool MockBackend::restart_requested() const {
  // This is false before attach; otherwise it reads the restart mark the core keeps.
  return m_host && CoreAccess::of(m_host->handle())->restart_marked();
}

std::optional<int> MockBackend::exit_code() const {
  std::lock_guard lock(m_queue_mutex);
  return m_exit_code;
}

// ---- simulated actions ----

Webview MockBackend::handle_of(const Label& webview) const {
  return Webview(m_host->handle(), webview);
}

void MockBackend::start_load(const Label& label) {
  // The callbacks run on a copy of the record with no lock held, so they may call back into the
  // mock.
  auto view = webview(label);
  if (view && view->options.on_page_load)
    view->options.on_page_load(handle_of(label), PageLoad::Started);
}

void MockBackend::finish_load(const Label& label) {
  auto view = webview(label);
  if (view && view->options.on_page_load)
    view->options.on_page_load(handle_of(label), PageLoad::Finished);
}

void MockBackend::report_title(const Label& label, const std::string& title) {
  auto view = webview(label);
  if (view && view->options.on_title_change) view->options.on_title_change(handle_of(label), title);
}

std::optional<NewWindowResponse> MockBackend::request_new_window(const Label& label,
                                                                 NavigationRequest request) {
  auto view = webview(label);
  if (!view) return std::nullopt;
  // With no new-window handler the request is denied; with no navigation filter, below, navigation
  // is allowed.
  if (!view->options.on_new_window) return NewWindowResponse::Deny;
  return view->options.on_new_window(request);
}

std::optional<NewWindowResponse> MockBackend::request_new_window(const Label& label,
                                                                 const std::string& url) {
  // Only the address is set: user_gesture stays false and user_input stays 0, so no press stands
  // behind the request.
  NavigationRequest request;
  request.address = url;
  return request_new_window(label, std::move(request));
}

std::optional<bool> MockBackend::navigation_allowed(const Label& label, NavigationRequest request) {
  auto view = webview(label);
  if (!view) return std::nullopt;
  if (!view->options.on_navigation) return true;
  return view->options.on_navigation(request);
}

std::optional<bool> MockBackend::navigation_allowed(const Label& label, const std::string& url) {
  NavigationRequest request;
  request.address = url;
  return navigation_allowed(label, std::move(request));
}

bool MockBackend::request_download(const Label& label, const std::string& address) {
  DownloadRequest request;
  request.address = address;
  request.webview = label;
  // The error carried in the Result is discarded; only whether the host allows the save is
  // returned.
  return request_download(request).has_value();
}

Result<void> MockBackend::request_download(const DownloadRequest& request) {
  expect_main("request_download");
  return m_host->download_allowed(request);
}

std::string MockBackend::origin_of(const std::string& address) {
  auto parsed = url::Url::parse(address);
  // An address that does not parse gets the opaque origin "null".
  if (!parsed) return "null";
  // The engine gives the embedded pages' scheme a tuple origin, unlike the URL Standard.
  if (parsed->scheme() == kEmbeddedScheme && parsed->host())
    return std::string(kEmbeddedScheme) + "://" + std::string(*parsed->host());
  return parsed->origin().serialize();
}

// An unknown label is ignored. Bumping the document number makes replies pending for the earlier
// document drop their answers.
void MockBackend::commit_document(const Label& label, const std::string& address) {
  std::lock_guard lock(m_mutex);
  if (auto found = m_webviews.find(label); found != m_webviews.end()) {
    found->second.url = address;
    ++found->second.document;
  }
}

std::shared_ptr<BridgeReply> MockBackend::bridge_call(const Label& label,
                                                      const std::string& command, Json args,
                                                      std::optional<std::string> page_address) {
  if (page_address) {
    auto view = webview(label);
    // A new document is committed only when the address differs, so repeated calls at the same
    // address keep the document and earlier replies still arrive.
    if (view && view->url != *page_address) commit_document(label, *page_address);
  }
  auto view = webview(label);
  // A view that is gone is given the origin of an empty address.
  return frame_call(label, origin_of(view ? view->url : std::string()), command, std::move(args));
}

std::shared_ptr<BridgeReply> MockBackend::frame_call(const Label& label, const std::string& origin,
                                                     const std::string& command, Json args) {
  // The body is the invoke key, a newline, the origin, another newline, then compact JSON such as
  // {"cmd":"ping","payload":{}}. The replace handler substitutes invalid UTF-8 in strings instead
  // of throwing.
  Json call = {{"cmd", command}, {"payload", std::move(args)}};
  return raw_bridge_message(label, CoreAccess::of(m_host->handle())->invoke_key() + "\n" + origin +
                                       "\n" +
                                       call.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::shared_ptr<BridgeReply> MockBackend::raw_bridge_message(const Label& label,
                                                             const std::string& body) {
  auto reply = std::make_shared<BridgeReply>();
  // For an unknown view this stays 0. Document numbers start at 1 and only grow, so any answer to
  // this call is dropped.
  std::uint64_t document = 0;
  if (auto view = webview(label)) document = view->document;
  m_host->bridge_message(label, body, std::make_unique<Reply>(*this, label, document, reply));
  // The host may have quit while handling the message, so the run is ended here if needed.
  end_if_quit();
  return reply;
}

void MockBackend::close_window_by_user(const Label& label) {
  // An unknown window is ignored; a known one is closed with no chance to refuse.
  if (!window(label)) return;
  m_host->window_event(label, CloseRequested{});
  destroy_window(label);
  end_if_quit();
}

void MockBackend::set_fullscreen(const Label& label, bool fullscreen) {
  std::vector<std::function<void(bool)>> observers;
  {
    std::lock_guard lock(m_mutex);
    auto found = m_windows.find(label);
    // Setting the current value changes nothing and notifies no one. The observers are copied so
    // that they run unlocked and may register more.
    if (found == m_windows.end() || found->second.fullscreen == fullscreen) return;
    found->second.fullscreen = fullscreen;
    observers = m_full_screen_observers[label];
  }
  for (const auto& observer : observers) observer(fullscreen);
}

void MockBackend::focus_window(const Label& label) {
  std::optional<Label> previous;
  {
    std::lock_guard lock(m_mutex);
    if (!m_windows.contains(label)) return;
    for (auto& [other, state] : m_windows) {
      // The window that loses focus is told Focused{false} before the new one is told
      // Focused{true}. Focusing an already focused window sends only Focused{true}.
      if (other != label && state.focused) previous = other;
      state.focused = other == label;
    }
  }
  if (previous) m_host->window_event(*previous, Focused{false});
  m_host->window_event(label, Focused{true});
}

void MockBackend::menu_click(const std::string& id) {
  m_host->menu_event(id);
  end_if_quit();
}

void MockBackend::reopen(bool has_visible_windows) { m_host->reopen(has_visible_windows); }

// Only the record changes; no observer or host event is notified.
void MockBackend::set_scale_factor(const Label& label, double factor) {
  std::lock_guard lock(m_mutex);
  if (auto found = m_windows.find(label); found != m_windows.end())
    found->second.scale_factor = factor;
}

// ---- inspection ----

std::optional<MockWindow> MockBackend::window(const Label& label) const {
  std::lock_guard lock(m_mutex);
  auto found = m_windows.find(label);
  if (found == m_windows.end()) return std::nullopt;
  return found->second;
}

std::optional<MockWebview> MockBackend::webview(const Label& label) const {
  std::lock_guard lock(m_mutex);
  auto found = m_webviews.find(label);
  if (found == m_webviews.end()) return std::nullopt;
  return found->second;
}

std::vector<Label> MockBackend::window_labels() const {
  std::lock_guard lock(m_mutex);
  return m_window_order;
}

std::vector<RecordedRequest> MockBackend::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

// Only the names for this target are returned, in the order they were sent; clear_requests starts
// the log afresh.
std::vector<std::string> MockBackend::requests_of(const Label& target) const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> out;
  for (const auto& request : m_requests)
    if (request.target == target) out.push_back(request.name);
  return out;
}

void MockBackend::clear_requests() {
  std::lock_guard lock(m_mutex);
  m_requests.clear();
}

std::vector<std::string> MockBackend::scripts_of(const Label& label) const {
  std::lock_guard lock(m_mutex);
  auto found = m_webviews.find(label);
  if (found == m_webviews.end()) return {};
  return found->second.scripts;
}

std::optional<MenuBar> MockBackend::menu() const {
  std::lock_guard lock(m_mutex);
  return m_menu;
}

std::optional<ActivationPolicy> MockBackend::activation_policy() const {
  std::lock_guard lock(m_mutex);
  return m_policy;
}

std::vector<std::pair<std::string, std::string>> MockBackend::dialogs() const {
  std::lock_guard lock(m_mutex);
  return m_dialogs;
}

std::size_t MockBackend::queued() const {
  std::lock_guard lock(m_queue_mutex);
  return m_queue.size();
}

}  // namespace velun::fw
