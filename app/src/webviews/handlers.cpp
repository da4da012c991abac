#include "webviews/handlers.hpp"

#include <array>

#include "common/json_text.hpp"
#include "framework/embedded.hpp"
#include "os/process.hpp"
#include "state/server_address.hpp"
#include "url/url.hpp"
#include "webviews/hand_off.hpp"
#include "webviews/single_view.hpp"

namespace velun {

namespace {

void take_pending_action(const std::shared_ptr<PendingAction>& pending, const fw::Webview& webview,
                         fw::PageLoad event) {
  if (event == fw::PageLoad::Started || !pending) return;
  // The action waits for the server's page that replaces the start page.
  if (is_start_page_url(webview.url())) return;
  std::lock_guard lock(pending->mutex);
  auto action = std::exchange(pending->action, std::nullopt);
  if (action) (void)webview.eval(menu_hook_script(*action));
}

// The target is looked up now and navigated later, outside the decision callback.
template <class Target>
void post_navigation(const fw::AppHandle& app, std::optional<Target> target, url::Url address) {
  (void)app.post([target = std::move(target), address = std::move(address)] {
    if (!target) return;
    if constexpr (std::is_same_v<Target, fw::Webview>) {
      (void)target->navigate(address.href());
    } else {
      (void)target->second.navigate(address.href());
    }
  });
}

// A server page asked for a new window: it opens in the asking web view (found when the request
// comes, navigated on the main thread later); anything else is offered to the system.
template <class FindTarget>
fw::NewWindowResponse keep_in_place(const fw::AppHandle& app, const fw::NavigationRequest& request,
                                    FindTarget find_target) {
  auto parsed = url::Url::parse(request.address);
  auto rebased = parsed ? rebase_on_server(app, *parsed) : std::nullopt;
  if (!rebased) {
    (void)hand_to_system(app, request, Asked::NewWindow);
  } else {
    post_navigation(app, find_target(), std::move(*rebased));
  }
  return fw::NewWindowResponse::Deny;
}

}  // namespace

bool allow_navigation(const fw::AppHandle& app, const fw::NavigationRequest& request) {
  static constexpr std::array<std::string_view, 5> kAllowed{"http", "https", "blob", "data",
                                                            "about"};
  auto parsed = url::Url::parse(request.address);
  // An address that does not parse has nothing that could be handed on; it is refused.
  if (!parsed) return false;
  auto scheme = parsed->scheme();
  if (scheme == fw::kEmbeddedScheme) return true;
  for (auto allowed : kAllowed) {
    if (scheme == allowed) return true;
  }
  (void)hand_to_system(app, request, Asked::Navigation);
  return false;
}

void open_externally(const std::string& address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return;
  // An argument vector, never a shell: the address cannot become a command. A parsed address
  // begins with its scheme, so it cannot pass for an option either.
  (void)os::spawn_detached({"xdg-open", parsed->href()});
}

std::string menu_hook_script(std::string_view id) {
  return "window.velunMenu && window.velunMenu(" + json_string_literal(id) + ")";
}

void run_menu_script(const fw::Webview& webview, std::string script) {
  bool servers = false;
  if (auto shown = webview.url()) {
    auto page = url::Url::parse(*shown);
    servers = page && (page->scheme() == "http" || page->scheme() == "https") &&
              rebase_on_server(webview.app(), *page);
  }
  (void)(servers ? webview.eval_with_users_press(std::move(script))
                 : webview.eval(std::move(script)));
}

void on_window_page_load(const std::shared_ptr<PendingAction>& pending, const fw::Webview& webview,
                         fw::PageLoad event) {
  take_pending_action(pending, webview, event);
}

void on_tab_page_load(const std::shared_ptr<PendingAction>& pending, const fw::Webview& webview,
                      fw::PageLoad event) {
  take_pending_action(pending, webview, event);
}

fw::NewWindowResponse on_window_new_window(const fw::AppHandle& app, const std::string& label,
                                           const fw::NavigationRequest& request) {
  return keep_in_place(app, request, [&] { return webview_window_by_label(app, label); });
}

fw::NewWindowResponse on_tab_new_window(const fw::AppHandle& app, const std::string& label,
                                        const fw::NavigationRequest& request) {
  return keep_in_place(app, request, [&] { return app.webview(label); });
}

void on_window_title_change(const fw::Webview& webview, const std::string& title) {
  if (auto window = webview.window()) (void)window->set_title(title.empty() ? "velun" : title);
}

namespace {

using NewWindowRule = fw::NewWindowResponse (*)(const fw::AppHandle&, const std::string&,
                                                const fw::NavigationRequest&);

// The view may outlive the app: a request arriving after it is denied.
std::function<fw::NewWindowResponse(const fw::NavigationRequest&)> weak_new_window_handler(
    const fw::AppHandle& app, std::string label, NewWindowRule rule) {
  return [weak = app.weak(), label = std::move(label), rule](const fw::NavigationRequest& request) {
    auto alive = weak.lock();
    if (!alive) return fw::NewWindowResponse::Deny;
    return rule(*alive, label, request);
  };
}

}  // namespace

std::function<bool(const fw::NavigationRequest&)> navigation_filter(const fw::AppHandle& app) {
  return [weak = app.weak()](const fw::NavigationRequest& request) {
    auto alive = weak.lock();
    return alive && allow_navigation(*alive, request);
  };
}

std::function<fw::NewWindowResponse(const fw::NavigationRequest&)> window_new_window_handler(
    const fw::AppHandle& app, std::string label) {
  return weak_new_window_handler(app, std::move(label), on_window_new_window);
}

std::function<fw::NewWindowResponse(const fw::NavigationRequest&)> tab_new_window_handler(
    const fw::AppHandle& app, std::string label) {
  return weak_new_window_handler(app, std::move(label), on_tab_new_window);
}

}  // namespace velun
