// The handles app/ holds: each forwards to the core, which does the thread hand-off.
#include <atomic>

#include "app_core.hpp"
#include "framework/app.hpp"

namespace velun::fw {

namespace {
// A Window or Webview keeps only an AppHandle and a label; this reaches the core that handle
// holds, and every request below is addressed by label.
const std::shared_ptr<AppCore>& core_of(const AppHandle& app) { return CoreAccess::of(app); }
}  // namespace

// ---- Resolver ----

struct Resolver::State {
  // The first of resolve, reject or resolve_json_text sets this. exchange lets exactly one call
  // win, even across threads, and every later call does nothing.
  std::atomic<bool> answered{false};
  std::function<void(bool ok, Json value)> answer;
  // When set, this takes precedence in resolve_json_text and receives the text unparsed; answer
  // serves resolve and reject.
  std::function<void(std::shared_ptr<const std::string> json_text)> answer_text;
};

// The state sits behind a shared_ptr, so Resolvers sharing m_state answer only once between them.
Resolver::Resolver(std::function<void(bool ok, Json value)> answer,
                   std::function<void(std::shared_ptr<const std::string> json_text)> answer_text)
    : m_state(std::make_shared<State>()) {
  m_state->answer = std::move(answer);
  m_state->answer_text = std::move(answer_text);
}

void Resolver::resolve_json_text(std::shared_ptr<const std::string> json_text) const {
  // A null json_text returns before the flag is set, so the Resolver can still be answered
  // afterwards. A Resolver without state ignores every call.
  if (!m_state || !json_text || m_state->answered.exchange(true)) return;
  if (m_state->answer_text) {
    m_state->answer_text(std::move(json_text));
  } else if (m_state->answer) {
    // Parsing does not throw: invalid text comes back discarded and is passed on as null Json,
    // still with ok true.
    Json value = Json::parse(*json_text, nullptr, false);
    m_state->answer(true, value.is_discarded() ? Json() : std::move(value));
  }
}

void Resolver::resolve(Json value) const {
  if (!m_state || m_state->answered.exchange(true)) return;
  // With neither callback set the answer is dropped, but the flag stays set, so no later call gets
  // through.
  if (m_state->answer) m_state->answer(true, std::move(value));
}

void Resolver::reject(Json error) const {
  if (!m_state || m_state->answered.exchange(true)) return;
  if (m_state->answer) m_state->answer(false, std::move(error));
}

// ---- AppHandle ----

void* AppHandle::find_state(std::type_index type) const { return m_core->find_state(type); }

bool AppHandle::add_state(std::type_index type, std::shared_ptr<void> value) const {
  return m_core->add_state(type, std::move(value));
}

std::optional<Window> AppHandle::window(const Label& label) const {
  // Existence is checked only now; the returned Window holds just this handle and the label.
  if (!m_core->has_window(label)) return std::nullopt;
  return Window(*this, label);
}

std::optional<Webview> AppHandle::webview(const Label& label) const {
  if (!m_core->has_webview(label)) return std::nullopt;
  return Webview(*this, label);
}

std::vector<Window> AppHandle::windows() const {
  std::vector<Window> out;
  for (auto& label : m_core->window_labels()) out.emplace_back(*this, std::move(label));
  return out;
}

std::vector<Webview> AppHandle::webviews() const {
  std::vector<Webview> out;
  for (auto& label : m_core->webview_labels()) out.emplace_back(*this, std::move(label));
  return out;
}

Result<Window> AppHandle::create_window(WindowOptions options,
                                        std::optional<WebviewOptions> single_view) const {
  // The label is copied first because options is moved into the core on the next line.
  Label label = options.label;
  // A failure from the core returns here; no Window is made.
  VELUN_TRY(m_core->create_window(std::move(options), std::move(single_view)));
  return Window(*this, std::move(label));
}

bool AppHandle::post(std::function<void()> task) const { return m_core->post(std::move(task)); }

bool AppHandle::on_main_thread() const { return m_core->is_main_thread(); }

Result<void> AppHandle::set_activation_policy(ActivationPolicy policy) const {
  auto* core = m_core.get();
  return core->request([core, policy] { return core->backend().set_activation_policy(policy); });
}

Result<void> AppHandle::request_exit(int code) const { return m_core->request_exit(code); }

void AppHandle::restart() const { m_core->restart(); }

void AppHandle::message_dialog(std::string title, std::string text) const {
  m_core->message_dialog(std::move(title), std::move(text));
}

Runtime& AppHandle::runtime() const { return m_core->runtime(); }

const AppContext& AppHandle::context() const { return m_core->context(); }

const std::string& AppHandle::executable_path() const { return m_core->executable_path(); }

// The weak handle does not keep the core alive; lock gives none once the core is destroyed.
WeakAppHandle AppHandle::weak() const { return WeakAppHandle(m_core); }

std::optional<AppHandle> WeakAppHandle::lock() const {
  auto core = m_core.lock();
  if (!core) return std::nullopt;
  return AppHandle(std::move(core));
}

// ---- Webview ----

std::optional<Window> Webview::window() const {
  // The core maps the webview's label to the label of its window; none when it has no window.
  auto window = core_of(m_app)->window_of(m_label);
  if (!window) return std::nullopt;
  return Window(m_app, *window);
}

Result<void> Webview::navigate(std::string address) const {
  return core_of(m_app)->webview_request(m_label, NavigateRequest{std::move(address)});
}
Result<void> Webview::reload() const {
  return core_of(m_app)->webview_request(m_label, ReloadRequest{});
}
Result<void> Webview::eval(std::string script) const {
  return core_of(m_app)->webview_request(m_label, EvalRequest{std::move(script)});
}

Result<void> Webview::eval_with_users_press(std::string script) const {
  return core_of(m_app)->webview_request(m_label, EvalRequest{std::move(script), true});
}
Result<void> Webview::show() const {
  return core_of(m_app)->webview_request(m_label, ShowRequest{});
}
Result<void> Webview::hide() const {
  return core_of(m_app)->webview_request(m_label, HideRequest{});
}
Result<void> Webview::focus() const {
  return core_of(m_app)->webview_request(m_label, FocusRequest{});
}
Result<void> Webview::close() const {
  return core_of(m_app)->webview_request(m_label, CloseRequest{});
}
Result<void> Webview::raise() const {
  return core_of(m_app)->webview_request(m_label, RaiseRequest{});
}
Result<void> Webview::disable_occlusion_detection() const {
  return core_of(m_app)->webview_request(m_label, DisableOcclusionRequest{});
}

Result<std::string> Webview::url() const {
  // The lambda receives the Backend and label from read_webview, which returns its value or an
  // error.
  return core_of(m_app)->read_webview<std::string>(
      m_label, [](Backend& b, const Label& l) { return b.webview_url(l); });
}

// ---- Window ----

std::vector<Webview> Window::webviews() const {
  std::vector<Webview> out;
  for (auto& label : core_of(m_app)->webviews_of(m_label))
    out.emplace_back(m_app, std::move(label));
  return out;
}

Result<void> Window::show() const { return core_of(m_app)->window_request(m_label, ShowRequest{}); }
Result<void> Window::hide() const { return core_of(m_app)->window_request(m_label, HideRequest{}); }
Result<void> Window::focus() const {
  return core_of(m_app)->window_request(m_label, FocusRequest{});
}
Result<void> Window::unminimize() const {
  return core_of(m_app)->window_request(m_label, UnminimizeRequest{});
}
Result<void> Window::set_title(std::string title) const {
  return core_of(m_app)->window_request(m_label, SetTitleRequest{std::move(title)});
}
Result<void> Window::close() const {
  return core_of(m_app)->window_request(m_label, CloseRequest{});
}
Result<void> Window::set_badge_count(std::optional<std::int64_t> count) const {
  return core_of(m_app)->window_request(m_label, BadgeRequest{count});
}
Result<void> Window::order_front() const {
  return core_of(m_app)->window_request(m_label, OrderFrontRequest{});
}

// Each getter hands read_window a lambda on the Backend, so which thread reads the value is the
// core's choice.
Result<PhysicalSize> Window::inner_size() const {
  return core_of(m_app)->read_window<PhysicalSize>(
      m_label, [](Backend& b, const Label& l) { return b.inner_size(l); });
}
Result<double> Window::scale_factor() const {
  return core_of(m_app)->read_window<double>(
      m_label, [](Backend& b, const Label& l) { return b.scale_factor(l); });
}
Result<bool> Window::is_fullscreen() const {
  return core_of(m_app)->read_window<bool>(
      m_label, [](Backend& b, const Label& l) { return b.is_fullscreen(l); });
}
Result<bool> Window::is_focused() const {
  return core_of(m_app)->read_window<bool>(
      m_label, [](Backend& b, const Label& l) { return b.is_focused(l); });
}

Result<Webview> Window::add_child_webview(WebviewOptions options, LogicalRect bounds) const {
  Label label = options.label;
  // The label was copied above because options is moved into the core; on failure no Webview is
  // returned.
  VELUN_TRY(core_of(m_app)->add_child_webview(m_label, std::move(options), bounds));
  return Webview(m_app, std::move(label));
}

bool Window::observe_full_screen(std::function<void(const Window&, bool entering)> observer) const {
  auto& core = core_of(m_app);
  // The wrapper holds only a weak pointer and a label copy, so a registered observer keeps neither
  // the core nor this Window alive.
  std::weak_ptr<AppCore> weak = core;
  Label label = m_label;
  return core->observe_full_screen(m_label,
                                   [weak, label, observer = std::move(observer)](bool entering) {
                                     // Notifications arriving after the core is gone are dropped;
                                     // otherwise a fresh Window is built for each call.
                                     if (auto alive = weak.lock())
                                       observer(Window(AppHandle(alive), label), entering);
                                   });
}

// ---- App ----

Result<void> App::set_activation_policy(ActivationPolicy policy) const {
  return handle().set_activation_policy(policy);
}

// The core runs the event loop and passes each RunEvent to on_run_event.
int App::run(std::function<void(const AppHandle&, RunEvent&)> on_run_event) {
  return m_core->run(std::move(on_run_event));
}

}  // namespace velun::fw
