/*
 * Keeps one record per tab view in the app's TabViews state and drives the child web views those
 * records name. A record is stamped from a shared clock each time its view is shown, and in each
 * window the record with the latest stamp is taken as the active view. Pruning keeps only the
 * TAB_VIEWS_KEPT most recently shown records of a window. The state's guard is held only while
 * records are read or changed, and calls on web views and windows (show, hide, close, set_title)
 * are made after it is let go.
 */
#include "tab_views/tab_views.hpp"

#include <algorithm>
#include <memory>

#include "os/fs.hpp"
#include "state/server_address.hpp"
#include "state/windows_state.hpp"
#include "webviews/handlers.hpp"

namespace velun {

namespace {

TabViews& state_of(const fw::Window& window) { return tab_views_state(window.app()); }

// The pointer points into data.views, so it is only usable while the guard is held and until the
// vector next changes.
std::optional<TabView*> find_record(TabViewsData& data, const std::string& label) {
  for (auto& record : data.views) {
    if (record.label == label) return &record;
  }
  return std::nullopt;
}

}  // namespace

// Tab views are on unless VELUN_TAB_VIEWS is exactly "0"; an absent, empty or any other value
// leaves them on.
bool tab_views_enabled() {
  auto value = os::env("VELUN_TAB_VIEWS");
  return !(value && *value == "0");
}

TabViews& tab_views_state(const fw::AppHandle& app) { return app.state<TabViews>(); }

// The counter is shared by all windows and never goes back, so a number is not reused after a view
// closes: the third view made, opened in window main, is labelled main-tab-3.
std::string next_tab_view_label(const fw::Window& window) {
  auto number = state_of(window).with([](TabViewsData& data) { return ++data.created; });
  return window.label() + "-tab-" + std::to_string(number);
}

Result<fw::Webview> create_tab_view(const fw::Window& window, const std::string& label,
                                    const fw::WebviewUrl& address,
                                    std::optional<std::string> action) {
  fw::WebviewOptions options;
  options.label = label;
  options.url = address;
  options.user_agent = std::string(kUserAgent);
  options.initialization_scripts = {std::string(kTabViewsScript)};
  options.drag_drop_handling = false;
  options.zoom_hotkeys = true;
  options.auto_resize = true;
  options.on_navigation = navigation_filter(window.app());
  options.on_new_window = tab_new_window_handler(window.app(), label);
  // The action goes into a shared holder that the page-load callback keeps, since the callback may
  // run after this call has returned.
  auto pending = std::make_shared<PendingAction>();
  pending->action = std::move(action);
  options.on_page_load = [pending](const fw::Webview& webview, fw::PageLoad event) {
    on_tab_page_load(pending, webview, event);
  };
  options.on_title_change = on_tab_title_change;

  auto size = VELUN_TRY(window.inner_size());
  auto scale = VELUN_TRY(window.scale_factor());
  // The view covers the whole window; the inner size is divided by the scale to give logical
  // units, so 2560x1720 at scale 2 gives 1280x860.
  fw::LogicalRect bounds{0, 0, size.width / scale, size.height / scale};
  auto view = VELUN_TRY(window.add_child_webview(std::move(options), bounds));
  if (behind_mode()) {
    (void)view.disable_occlusion_detection();
    (void)view.hide();
    (void)view.show();
  }
  return view;
}

Result<fw::Webview> open_first_tab_view(const fw::Window& window, const fw::WebviewUrl& address,
                                        std::optional<std::string> action) {
  // The label is taken before the view is made, so a failed creation still uses up its number.
  auto label = next_tab_view_label(window);
  auto view = VELUN_TRY(create_tab_view(window, label, address, std::move(action)));
  // The first view's record gets a fresh clock value at once, which makes it the window's active
  // view; it has no tab name until claim_tab_view gives it one.
  state_of(window).with([&](TabViewsData& data) {
    data.clock += 1;
    data.views.push_back(TabView{window.label(), label, "", std::nullopt, data.clock});
  });
  return view;
}

void show_tab_view(const fw::Window& window, const fw::Webview& view) {
  // The clock advances even when no record matches, and the stamp and the title are handled under
  // one lock.
  auto title = state_of(window).with([&](TabViewsData& data) -> std::optional<std::string> {
    data.clock += 1;
    auto record = find_record(data, view.label());
    if (!record) return std::nullopt;
    (*record)->shown = data.clock;
    return (*record)->title;
  });
  (void)view.show();
  // Every other child view of the window is hidden, which keeps one view visible at a time.
  for (const auto& other : window.webviews()) {
    if (other.label() != view.label()) (void)other.hide();
  }
  (void)view.raise();
  (void)view.focus();
  // An empty stored title leaves the window's title as it was.
  if (title && !title->empty()) (void)window.set_title(*title);
}

std::optional<fw::Webview> active_tab_view(const fw::Window& window) {
  auto label = state_of(window).with([&](const TabViewsData& data) -> std::optional<std::string> {
    const TabView* kept = nullptr;
    for (const auto& record : data.views) {
      if (record.window != window.label()) continue;
      // Because of >=, a tie on shown goes to the later record in the vector.
      if (!kept || record.shown >= kept->shown) kept = &record;
    }
    if (!kept) return std::nullopt;
    return kept->label;
  });
  if (!label) return std::nullopt;
  return window.app().webview(*label);
}

bool is_active_tab_view(const fw::Webview& view) {
  auto window = view.window();
  // A view without a window, or a window without records, counts as active.
  if (!window) return true;
  auto active = active_tab_view(*window);
  return !active || active->label() == view.label();
}

std::vector<std::string> prune_tab_views(const fw::AppHandle& app,
                                         const std::string& window_label) {
  return tab_views_state(app).with([&](TabViewsData& data) {
    std::vector<std::pair<std::uint64_t, std::string>> pairs;
    for (const auto& record : data.views) {
      if (record.window == window_label) pairs.emplace_back(record.shown, record.label);
    }
    std::vector<std::string> removed;
    // With TAB_VIEWS_KEPT at 5, seven records stamped 3, 9, 4, 12, 7, 10, 11 sort to 3, 4, 7, 9,
    // 10, 11, 12; the loop takes i = 0 and 1 and removes the views stamped 3 and 4. Equal stamps
    // are ordered by label.
    if (pairs.size() <= TAB_VIEWS_KEPT) return removed;
    std::ranges::stable_sort(pairs);
    for (std::size_t i = 0; i + TAB_VIEWS_KEPT < pairs.size(); ++i)
      removed.push_back(pairs[i].second);
    // Only the records are dropped here; the caller closes the returned views once the lock is let
    // go.
    std::erase_if(data.views, [&](const TabView& record) {
      return std::ranges::find(removed, record.label) != removed.end();
    });
    return removed;
  });
}

void claim_tab_view(const fw::Webview& view, TabViews& state, const std::string& tab) {
  state.with([&](TabViewsData& data) {
    auto record = find_record(data, view.label());
    // A tab name that is already set is kept; only a record without one gets named.
    if (record && !(*record)->tab) (*record)->tab = tab;
  });
}

namespace {

std::optional<std::string> label_for_tab(const fw::Window& window, const std::string& tab) {
  return state_of(window).with([&](const TabViewsData& data) -> std::optional<std::string> {
    for (const auto& record : data.views) {
      if (record.window == window.label() && record.tab == tab) return record.label;
    }
    return std::nullopt;
  });
}

void close_webview(const fw::AppHandle& app, const std::string& label) {
  // A label with no live web view is passed over.
  if (auto view = app.webview(label)) (void)view->close();
}

}  // namespace

void close_tab_view(const fw::Webview& view, const std::string& tab) {
  auto window = view.window();
  if (!window) return;
  auto label = label_for_tab(*window, tab);
  // Nothing happens when no record of this window carries the tab name.
  if (!label) return;
  auto active = active_tab_view(*window);
  // The visible tab view is not closed this way.
  if (active && active->label() == *label) return;
  forget_tab_view(view.app(), *label);
  close_webview(view.app(), *label);
}

void forget_window_tab_views(const fw::AppHandle& app, const std::string& window_label) {
  tab_views_state(app).with([&](TabViewsData& data) {
    std::erase_if(data.views, [&](const TabView& record) { return record.window == window_label; });
  });
}

void forget_tab_view(const fw::AppHandle& app, const std::string& label) {
  tab_views_state(app).with([&](TabViewsData& data) {
    std::erase_if(data.views, [&](const TabView& record) { return record.label == label; });
  });
}

void on_tab_title_change(const fw::Webview& view, const std::string& title) {
  // An empty title is stored and shown as "velun". Every view's record gets the title, but only
  // the active view sets the window's title.
  std::string text = title.empty() ? "velun" : title;
  tab_views_state(view.app()).with([&](TabViewsData& data) {
    if (auto record = find_record(data, view.label())) (*record)->title = text;
  });
  if (!is_active_tab_view(view)) return;
  if (auto window = view.window()) (void)window->set_title(text);
}

Result<void> tab_view_show(const fw::Webview& view, const std::string& tab,
                           const std::string& address, bool close) {
  const auto& app = view.app();
  auto window = view.window();
  if (!window) return fail("the calling page has no window");
  auto base = server_base_url(app);
  if (!base) return fail("the server has not answered yet");
  auto parsed = url::Url::parse(address);
  if (!parsed) return fail(address + ": " + parsed.error().text);
  // Only addresses with exactly the base's origin are accepted, so another scheme or port fails
  // here.
  if (parsed->origin() != base->origin()) return fail("only the server's pages show as tabs");

  std::optional<fw::Webview> target;
  // The lookup only matches records of the calling page's window.
  if (auto label = label_for_tab(*window, tab)) target = app.webview(*label);
  if (!target) {
    auto label = next_tab_view_label(*window);
    auto created =
        create_tab_view(*window, label, fw::WebviewUrl::external(parsed->href()), std::nullopt);
    if (!created) return fail(created.error());
    target = *created;
    state_of(*window).with([&](TabViewsData& data) {
      // The new record starts at stamp 0; show_tab_view right after gives it the newest stamp.
      data.views.push_back(TabView{window->label(), label, "", tab, 0});
    });
  }
  show_tab_view(*window, *target);
  // The calling view is closed only after the target has been shown.
  if (close) {
    forget_tab_view(app, view.label());
    (void)view.close();
  }
  // Pruning runs last, after the target received the newest stamp, so the target is never among
  // the views it removes.
  for (const auto& label : prune_tab_views(app, window->label())) close_webview(app, label);
  return {};
}

}  // namespace velun
