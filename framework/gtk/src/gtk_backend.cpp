/*
 * Implements the Backend contract on GTK: the constructor prepares the locale, the program's
 * names, the font map and GTK itself, and attach then stores the host, starts the loop, builds the
 * WebEngine and hooks SIGTERM, so attach must come before any window, view or run_loop call.
 * Windows and web views sit in maps by label, and each WindowEntry also lists its views' labels in
 * creation order. When a native object reports that it is gone, its owner is moved into a dead
 * list that is cleared on the next idle turn, and only then is the host told. Calls from the core
 * check the main thread and treat a missing label as a fault.
 */
#include "gtk_backend.hpp"

#include <clocale>
#include <cmath>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <signal.h>

#include "base/fatal.hpp"
#include "base/overloaded.hpp"
#include "framework/gtk_backend.hpp"
#include "menu_bar.hpp"
#include "message_dialog.hpp"
#include "render_fallbacks.hpp"

namespace velun::fw::gtk {
namespace {

// Backend objects live on the main thread; the core hands every call over to it. A call from
// elsewhere is a programming error, caught in the builds that run the tests (VELUN_THREAD_CHECKS).
#if VELUN_THREAD_CHECKS
#define VELUN_ASSERT_MAIN_THREAD()                                               \
  do {                                                                           \
    if (!m_loop.is_main_thread())                                                \
      fatal(std::string("GTK backend called off the main thread: ") + __func__); \
  } while (false)
#else
// The empty do-while keeps the macro a single statement that still needs its semicolon, as the
// checking form does.
#define VELUN_ASSERT_MAIN_THREAD() \
  do {                             \
  } while (false)
#endif

}  // namespace

GtkBackend::GtkBackend(GtkBackendOptions options)
    : m_options(std::move(options)), m_badge(m_options.application_id + ".desktop") {
  // GTK would switch every locale category to the user's; numbers keep the C form so that
  // parsing and printing elsewhere in the program does not change with the language.
  gtk_disable_setlocale();
  // Takes the user's locale for every category first, so the LC_NUMERIC reset on the next line
  // must come after it or numbers would follow the language again.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  // The program's name is its window class (and its application id on Wayland), by which
  // launchers match its windows with its desktop file.
  if (!g_get_prgname()) g_set_prgname(m_options.application_id.c_str());
  g_set_application_name(m_options.application_name.c_str());
  // Creating the font map starts the font configuration on a thread of its own, so the first
  // text laid out (the menu bar, for the window's size) finds it ready instead of waiting.
  (void)pango_cairo_font_map_get_default();
  // With null argc and argv, GTK parses no command-line options; failing to reach the display ends
  // the program through fatal.
  if (!gtk_init_check(nullptr, nullptr)) fatal("cannot open the display");
}

GtkBackend::~GtkBackend() {
  // Removed first, because terminate_cb calls into the host and must not run once teardown has
  // begun.
  if (m_terminate_source != 0) g_source_remove(m_terminate_source);
  // Set before any widget is destroyed, so that on_webview_gone and on_window_destroyed return at
  // once instead of editing the maps being cleared or reporting to the host.
  m_tearing_down = true;
  // Nothing is reported any more; windows go first and take their views with them.
  for (auto& [label, webview] : m_webviews) webview->detach();
  m_windows.clear();
  m_webviews.clear();
  m_dead_webviews.clear();
  m_dead_windows.clear();
}

// m_host and m_engine are null until here, and create_window, add_webview and terminate_cb all use
// them.
void GtkBackend::attach(BackendHost& host) {
  m_host = &host;
  m_loop.attach();
  m_engine =
      std::make_unique<WebEngine>(host, m_options.application_name,
                                  [this](WebKitWebView* view) -> std::optional<Downloads::Source> {
                                    // A linear search that compares the WebKitWebView pointer. A
                                    // view that has already left m_webviews (buried or destroyed)
                                    // gives nullopt, so its downloads come with no Source.
                                    for (const auto& [label, webview] : m_webviews)
                                      if (webview->view() == view)
                                        return Downloads::Source{label, webview->press()};
                                    return std::nullopt;
                                  });
  // SIGTERM (the session ending, a `kill`) quits as the menu does, so the run ends through its
  // exit event instead of the process dying with its files left behind.
  m_terminate_source = g_unix_signal_add(SIGTERM, &GtkBackend::terminate_cb, this);
}

int GtkBackend::terminate_cb(void* self) {
  // Goes through the host rather than m_loop.quit, so the run ends by the same path as the Quit
  // menu item.
  static_cast<GtkBackend*>(self)->m_host->quit();
  // G_SOURCE_CONTINUE keeps the handler installed, so a second SIGTERM asks the host again.
  return G_SOURCE_CONTINUE;
}

bool GtkBackend::is_main_thread() const { return m_loop.is_main_thread(); }

bool GtkBackend::post(std::function<void()> task) { return m_loop.post(std::move(task)); }

int GtkBackend::run_loop() {
  VELUN_ASSERT_MAIN_THREAD();
  const int code = m_loop.run([this] { m_host->loop_ready(); });
  // The last count set is the one the launcher keeps.
  m_badge.flush();
  return code;
}

void GtkBackend::quit(int code) {
  VELUN_ASSERT_MAIN_THREAD();
  m_loop.quit(code);
}

Result<void> GtkBackend::set_activation_policy(ActivationPolicy policy) {
  VELUN_ASSERT_MAIN_THREAD();
  // Stored so that create_window can apply it to windows made later; windows that already exist
  // get it at once.
  m_policy = policy;
  for (auto& [label, entry] : m_windows) entry.native->apply_policy(policy);
  return {};
}

Result<void> GtkBackend::set_menu(const MenuBar& menu) {
  VELUN_ASSERT_MAIN_THREAD();
  // The copy is kept so that each new window gets the menu from create_window through
  // install_menu.
  m_menu = menu;
  for (auto& [label, entry] : m_windows) install_menu(*entry.native);
  return {};
}

void GtkBackend::install_menu(NativeWindow& window) {
  // Until set_menu has been called, windows get no menu.
  if (!m_menu) return;
  MenuActions actions{
      [this](const std::string& id) { m_host->menu_event(id); },
      [this](const Label& label, const PredefinedItem& item) { predefined_item(label, item); },
  };
  window.set_menu(build_window_menu(*m_menu, window.label(), actions), window.shows_menu_bar());
}

void GtkBackend::predefined_item(const Label& label, const PredefinedItem& item) {
  WindowEntry* window = find_window(label);
  if (!window) return;
  NativeWindow& native = *window->native;
  // Editing roles go to a web view and never reach the switch; a role that editing_command does
  // not name falls through to it.
  if (const char* command = editing_command(item.role)) {
    // The page that has the keyboard focus, else the window's first page.
    GtkWidget* focus = gtk_window_get_focus(native.window());
    // The focus may be some other widget, such as the menu bar. The fallback is the first view in
    // creation order, and a window with no views does nothing.
    if (focus && WEBKIT_IS_WEB_VIEW(focus)) {
      webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), command);
    } else if (!window->webviews.empty()) {
      native_webview(window->webviews.front()).editing_command(command);
    }
    return;
  }
  switch (item.role) {
    case PredefinedRole::About:
      show_about_dialog(native.window(), item.about.value_or(AboutMetadata{}));
      break;
    case PredefinedRole::Quit:
      m_host->quit();
      break;
    case PredefinedRole::ToggleFullScreen:
      native.toggle_fullscreen();
      break;
    case PredefinedRole::Minimize:
      native.minimize();
      break;
    case PredefinedRole::Zoom:
      native.toggle_maximize();
      break;
    // Any other role has no action on this backend.
    default:
      break;
  }
}

void GtkBackend::message_dialog(const std::string& title, const std::string& text) {
  VELUN_ASSERT_MAIN_THREAD();
  show_message_dialog(title, text);
}

void GtkBackend::apply_default_icon() {
  if (m_icon_applied) return;
  // Set before the checks, so an unusable icon is judged only once and not again for every window.
  m_icon_applied = true;
  const auto& icon = m_host->handle().context().default_window_icon;
  // Needs at least width × height × 4 bytes; a 16×16 icon needs 1024. The product is formed in
  // size_t so that it cannot wrap in the narrower type of width.
  if (!icon || icon->width == 0 || icon->height == 0 ||
      icon->rgba.size() < std::size_t{icon->width} * icon->height * 4) {
    return;
  }
  // g_bytes_new copies the pixels, so the pixbuf does not depend on the context's icon. Each of
  // the calls that follow holds its own reference, which is why both local references are dropped.
  GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

GtkBackend::WindowEntry* GtkBackend::find_window(const Label& label) {
  const auto found = m_windows.find(label);
  return found == m_windows.end() ? nullptr : &found->second;
}

NativeWebview* GtkBackend::find_webview(const Label& label) {
  const auto found = m_webviews.find(label);
  return found == m_webviews.end() ? nullptr : found->second.get();
}

GtkBackend::WindowEntry& GtkBackend::window_entry(const Label& label) {
  WindowEntry* entry = find_window(label);
  // A label that is not in the map fails this assertion instead of returning null.
  VELUN_ASSERT(entry != nullptr);
  return *entry;
}

NativeWebview& GtkBackend::native_webview(const Label& label) {
  NativeWebview* webview = find_webview(label);
  VELUN_ASSERT(webview != nullptr);
  return *webview;
}

NativeWebview& GtkBackend::add_webview(WindowEntry& window, const WebviewOptions& options,
                                       WebKitWebView* related, std::optional<LogicalRect> bounds) {
  auto webview =
      std::make_unique<NativeWebview>(*m_engine, *m_host, window.native->label(), options, related,
                                      [this](const Label& label) { on_webview_gone(label); });
  NativeWebview& added = *webview;
  // Inserted into the map before add_view, so the view can already be found by label once it is on
  // screen.
  m_webviews.emplace(options.label, std::move(webview));
  // This creation order is what predefined_item and add_child_webview use when they pick the
  // window's first view.
  window.webviews.push_back(options.label);
  window.native->add_view(added.widget(), bounds, options.auto_resize);
  if (options.focused) gtk_widget_grab_focus(added.widget());
  return added;
}

Result<void> GtkBackend::create_window(const WindowOptions& options,
                                       const std::optional<WebviewOptions>& single_view) {
  VELUN_ASSERT_MAIN_THREAD();
  // With single_view the view takes the window's label, so that label must also be free among the
  // views.
  VELUN_ASSERT(!m_windows.contains(options.label));
  VELUN_ASSERT(!single_view || !m_webviews.contains(options.label));
  // Only the first call has an effect, thanks to m_icon_applied.
  apply_default_icon();

  WindowCallbacks callbacks{
      [this](const Label& label) { m_host->window_event(label, CloseRequested{}); },
      [this](const Label& label) { on_window_destroyed(label); },
      [this](const Label& label, bool focused) { m_host->window_event(label, Focused{focused}); },
  };
  // operator[] makes the entry, and NativeWindow is built in place right after; the assertion
  // above rules out replacing an existing one.
  auto& entry = m_windows[options.label];
  entry.native = std::make_unique<NativeWindow>(options, std::move(callbacks));
  // The policy and the menu are applied before any view is added and before the window is first
  // shown.
  entry.native->apply_policy(m_policy);
  install_menu(*entry.native);
  if (single_view) {
    WebviewOptions view_options = *single_view;
    view_options.label = options.label;
    add_webview(entry, view_options, nullptr, std::nullopt);
  }
  // Shown only after its view is in place.
  entry.native->show_initially(options.visible);
  return {};
}

Result<void> GtkBackend::add_child_webview(const Label& window, const WebviewOptions& options,
                                           LogicalRect bounds) {
  VELUN_ASSERT_MAIN_THREAD();
  WindowEntry& entry = window_entry(window);
  VELUN_ASSERT(!m_webviews.contains(options.label));
  WebKitWebView* related = nullptr;
  // Only a window that already has a view can lend one; the first view in creation order is used,
  // and a window's first view is always made unrelated.
  if (m_options.related_child_views && !entry.webviews.empty()) {
    related = native_webview(entry.webviews.front()).view();
  }
  add_webview(entry, options, related, bounds);
  return {};
}

Result<void> GtkBackend::window_request(const Label& label, const WindowRequest& request) {
  VELUN_ASSERT_MAIN_THREAD();
  // window_entry asserts that the label exists, so an unknown window is a fault, not an error
  // result.
  NativeWindow& window = *window_entry(label).native;
  std::visit(
      Overloaded{
          [&](const ShowRequest&) { window.show(); },
          [&](const HideRequest&) { window.hide(); },
          [&](const FocusRequest&) { window.present(); },
          [&](const UnminimizeRequest&) { gtk_window_deiconify(window.window()); },
          [&](const SetTitleRequest& r) { gtk_window_set_title(window.window(), r.title.c_str()); },
          [&](const CloseRequest&) { window.close(); },
          [&](const BadgeRequest& r) { m_badge.show(r.count); },
          [&](const OrderFrontRequest&) { window.order_front(); },
          [&](const StartDraggingRequest&) { window.start_dragging(); },
          [&](const ToggleMaximizeRequest&) { window.toggle_maximize(); },
      },
      request);
  return {};
}

Result<void> GtkBackend::webview_request(const Label& label, const WebviewRequest& request) {
  VELUN_ASSERT_MAIN_THREAD();
  // Held as a pointer because the visitor lambdas capture it by reference.
  NativeWebview* webview = &native_webview(label);
  std::visit(Overloaded{
                 [&](const NavigateRequest& r) { webview->navigate(r.address); },
                 [&](const ReloadRequest&) { webview->reload(); },
                 [&](const EvalRequest& r) { webview->eval(r.script, r.with_users_press); },
                 [&](const ShowRequest&) { gtk_widget_show(webview->widget()); },
                 [&](const HideRequest&) { gtk_widget_hide(webview->widget()); },
                 [&](const FocusRequest&) { gtk_widget_grab_focus(webview->widget()); },
                 [&](const CloseRequest&) {
                   // Destroyed on the next turn, so that a handler of this very view may ask.
                   m_idle.defer([this, label] {
                     // The view is looked up again by label, because it may already be gone by the
                     // time the deferred task runs.
                     if (auto* found = find_webview(label)) gtk_widget_destroy(found->widget());
                   });
                 },
                 [&](const RaiseRequest&) {
                   // The view is raised among the views of its own window, which it names by
                   // label.
                   window_entry(webview->window()).native->raise_view(webview->widget());
                 },
                 // WebKitGTK has no occlusion detection to turn off: a hidden or covered view
                 // keeps running.
                 [&](const DisableOcclusionRequest&) {},
             },
             request);
  return {};
}

Result<std::string> GtkBackend::webview_url(const Label& label) {
  VELUN_ASSERT_MAIN_THREAD();
  return native_webview(label).url();
}

Result<PhysicalSize> GtkBackend::inner_size(const Label& label) {
  VELUN_ASSERT_MAIN_THREAD();
  const NativeWindow& native = *window_entry(label).native;
  const LogicalSize size = native.content_size();
  const double scale = native.scale_factor();
  // Each side is rounded after scaling: 801×600 logical at a scale of 1.5 gives 1201.5×900, and
  // lround rounds half away from zero, so the result is 1202×900.
  return PhysicalSize{static_cast<std::uint32_t>(std::lround(size.width * scale)),
                      static_cast<std::uint32_t>(std::lround(size.height * scale))};
}

Result<double> GtkBackend::scale_factor(const Label& label) {
  VELUN_ASSERT_MAIN_THREAD();
  return static_cast<double>(window_entry(label).native->scale_factor());
}

Result<bool> GtkBackend::is_fullscreen(const Label& label) {
  VELUN_ASSERT_MAIN_THREAD();
  return window_entry(label).native->is_fullscreen();
}

Result<bool> GtkBackend::is_focused(const Label& label) {
  VELUN_ASSERT_MAIN_THREAD();
  return window_entry(label).native->is_focused();
}

Result<bool> GtkBackend::is_visible(const Label& label) {
  VELUN_ASSERT_MAIN_THREAD();
  return window_entry(label).native->is_visible();
}

bool GtkBackend::observe_full_screen(const Label& label,
                                     std::function<void(bool entering)> observer) {
  VELUN_ASSERT_MAIN_THREAD();
  window_entry(label).native->observe_full_screen(std::move(observer));
  return true;
}

void GtkBackend::on_webview_gone(const Label& label) {
  // Teardown already clears the maps itself.
  if (m_tearing_down) return;
  const auto found = m_webviews.find(label);
  // A second report for a label that is already gone does nothing.
  if (found == m_webviews.end()) return;
  // Taken out of the map before the erase, so a re-entrant lookup finds nothing, but the object
  // lives on in the dead list.
  auto webview = std::move(found->second);
  m_webviews.erase(found);
  if (auto* window = find_window(webview->window())) {
    std::erase(window->webviews, label);
    window->native->forget_view(webview->widget());
  }
  bury(std::move(webview));
  // The host hears of it last, once the backend's own records agree that the view is gone.
  m_host->webview_destroyed(label);
}

void GtkBackend::on_window_destroyed(const Label& label) {
  if (m_tearing_down) return;
  const auto found = m_windows.find(label);
  if (found == m_windows.end()) return;
  // Moved out and erased before any host call, so a re-entrant event for this label finds nothing.
  WindowEntry entry = std::move(found->second);
  m_windows.erase(found);
  // The window's views go with it: each is reported before the window itself.
  for (const auto& view_label : entry.webviews) {
    const auto view = m_webviews.find(view_label);
    if (view == m_webviews.end()) continue;
    auto webview = std::move(view->second);
    m_webviews.erase(view);
    // Detached as in the destructor, before it is buried.
    webview->detach();
    bury(std::move(webview));
    m_host->webview_destroyed(view_label);
  }
  bury(std::move(entry.native));
  m_host->window_event(label, Destroyed{});
  // When the last window goes, the host is asked with no exit code; only if it agrees does the
  // loop stop, with code 0.
  if (m_windows.empty() && m_host->exit_requested(std::nullopt)) quit(0);
}

// Each burial queues its own clear; when several happen in one turn, the later clears find the
// list already empty.
void GtkBackend::bury(std::unique_ptr<NativeWebview> webview) {
  m_dead_webviews.push_back(std::move(webview));
  m_idle.defer([this] { m_dead_webviews.clear(); });
}

void GtkBackend::bury(std::unique_ptr<NativeWindow> window) {
  m_dead_windows.push_back(std::move(window));
  m_idle.defer([this] { m_dead_windows.clear(); });
}

std::unique_ptr<Backend> make_gtk_backend(GtkBackendOptions options) {
  // Applied before the backend is built, and so before gtk_init_check runs.
  apply_render_fallbacks();
  return std::make_unique<GtkBackend>(std::move(options));
}

}  // namespace velun::fw::gtk

namespace velun::fw {

// Any option not passed here keeps its default, so related_child_views stays true.
std::unique_ptr<Backend> make_gtk_backend(std::string application_id,
                                          std::string application_name) {
  gtk::GtkBackendOptions options;
  options.application_id = std::move(application_id);
  options.application_name = std::move(application_name);
  return gtk::make_gtk_backend(std::move(options));
}

}  // namespace velun::fw
