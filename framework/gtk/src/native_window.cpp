/*
 * Builds and runs one GTK top-level window: a vertical box holds an optional menu bar above an
 * overlay, and every web view is an overlay child whose rectangle child_position_cb works out from
 * the Placement that add_view stored. Menu keys are served three ways: by the accelerator group
 * while the bar is shown, from m_manual_keys on the window's key press before the page sees the
 * key, and from m_after_page_keys on the overlay once a view hands a key back unhandled. Window
 * signals reach WindowCallbacks while m_reporting is true. detach() drops those signals but keeps
 * the destroy watch, so the destructor still knows whether the widget is already gone.
 */
#include "native_window.hpp"

#include <cmath>
#include <utility>

#include "compat.hpp"

namespace velun::fw::gtk {
namespace {

// Rounds to the nearest pixel, with halves away from zero: 799.5 gives 800 and 799.4 gives 799.
int round_px(double value) { return static_cast<int>(std::lround(value)); }

// Activates the first sensitive item whose key value and modifiers both equal the event's, and
// returns true so the signal handler stops the key there. A matching item that is insensitive is
// passed over, and if nothing else matches the key goes on as usual.
bool activate_matching(const std::vector<WindowMenu::ItemKey>& keys, const GdkEventKey* event) {
  if (keys.empty()) return false;
  const KeyBinding pressed = key_event_binding(event->keyval, event->state);
  for (const auto& key : keys) {
    if (key.binding.keyval == pressed.keyval && key.binding.modifiers == pressed.modifiers &&
        gtk_widget_is_sensitive(key.item)) {
      gtk_widget_activate(key.item);
      return true;
    }
  }
  return false;
}

}  // namespace

NativeWindow::NativeWindow(const WindowOptions& options, WindowCallbacks callbacks)
    : m_label(options.label),
      m_shows_menu_bar(options.menu_bar),
      m_callbacks(std::move(callbacks)),
      m_requested_inner(options.inner_size),
      m_focus_on_map(options.focused) {
  // GTK keeps its own reference to a top-level window until it is destroyed; this is ours.
  m_window = GObjectPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = this->window();
  gtk_window_set_title(window, options.title.c_str());
  // The default size is the inner size alone; set_menu adds the menu bar's height while the window
  // is not yet realized.
  gtk_window_set_default_size(window, round_px(options.inner_size.width),
                              round_px(options.inner_size.height));
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_keep_below(window, options.always_on_bottom);
  if (options.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // Focus on map needs both the option and the Regular policy; apply_policy calls this again when
  // the policy changes.
  apply_focus_on_map();

  m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), m_box);
  m_overlay = gtk_overlay_new();
  gtk_widget_set_hexpand(m_overlay, TRUE);
  gtk_widget_set_vexpand(m_overlay, TRUE);
  // The minimum is set on the overlay rather than on the window, so it bounds the content area and
  // not the menu bar.
  if (options.min_inner_size) {
    gtk_widget_set_size_request(m_overlay, round_px(options.min_inner_size->width),
                                round_px(options.min_inner_size->height));
  }
  // The overlay's own child only gives it a size; every web view is an overlay child, so that
  // views stack, take any bounds, and never force the window to grow.
  GtkWidget* backdrop = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(m_overlay), backdrop);
  gtk_box_pack_end(GTK_BOX(m_box), m_overlay, TRUE, TRUE, 0);

  m_signals.emplace_back(window, "delete-event", G_CALLBACK(&NativeWindow::delete_cb), this);
  // Kept apart from m_signals so that detach(), which clears m_signals, leaves it connected.
  m_destroy_watch =
      SignalConnection(window, "destroy", G_CALLBACK(&NativeWindow::destroy_cb), this);
  m_signals.emplace_back(window, "focus-in-event", G_CALLBACK(&NativeWindow::focus_in_cb), this);
  m_signals.emplace_back(window, "focus-out-event", G_CALLBACK(&NativeWindow::focus_out_cb), this);
  m_signals.emplace_back(window, "window-state-event", G_CALLBACK(&NativeWindow::state_cb), this);
  m_signals.emplace_back(window, "key-press-event", G_CALLBACK(&NativeWindow::key_press_cb), this);
  // A key reaches the overlay only when a web view in it gives it back unhandled.
  m_signals.emplace_back(m_overlay, "key-press-event", G_CALLBACK(&NativeWindow::unhandled_key_cb),
                         this);
  // The overlay asks child_position_cb for each child's rectangle, and no size request from a view
  // decides it.
  m_signals.emplace_back(m_overlay, "get-child-position",
                         G_CALLBACK(&NativeWindow::child_position_cb), this);
}

NativeWindow::~NativeWindow() {
  // Detaching first stops the destroy below from reaching the owner's destroyed callback.
  detach();
  // Disconnected before destroying, since this object is about to go and destroy_cb writes into
  // it.
  m_destroy_watch.disconnect();
  // A hidden bar sits in no container, so nothing else destroys it.
  if (m_hidden_menu_bar) gtk_widget_destroy(m_hidden_menu_bar.get());
  // m_widget_destroyed is set by destroy_cb, so a window GTK has already destroyed is not
  // destroyed a second time.
  if (m_window && !m_widget_destroyed) gtk_widget_destroy(m_window.get());
}

void NativeWindow::detach() {
  m_reporting = false;
  m_signals.clear();
}

void NativeWindow::set_menu(WindowMenu menu, bool shown) {
  // std::exchange clears the pointer in the same step as the old bar is destroyed.
  if (m_menu_bar) gtk_widget_destroy(std::exchange(m_menu_bar, nullptr));
  if (m_hidden_menu_bar) gtk_widget_destroy(m_hidden_menu_bar.get());
  m_hidden_menu_bar.reset();
  // Only a shown bar's keys were attached to the window.
  if (m_accels && g_slist_find(gtk_accel_groups_from_object(G_OBJECT(window())), m_accels.get()))
    gtk_window_remove_accel_group(window(), m_accels.get());
  // Takes over the reference that WindowMenu owns; the old group's reference is dropped here.
  m_accels = GObjectPtr<GtkAccelGroup>::adopt(menu.accels);
  m_manual_keys = std::move(menu.manual_keys);
  m_after_page_keys = std::move(menu.after_page_keys);
  // Without a bar the manual and after-page keys stay in force, and accel_keys are dropped.
  if (!menu.bar) return;
  if (!shown) {
    // Accelerators act only through a drawn menu: the window matches every key itself.
    m_hidden_menu_bar = GObjectPtr<GtkWidget>::adopt(menu.bar);
    // The hidden bar's accelerator keys join the keys that key_press_cb matches before the page.
    m_manual_keys.insert(m_manual_keys.end(), menu.accel_keys.begin(), menu.accel_keys.end());
    return;
  }
  m_menu_bar = menu.bar;
  gtk_box_pack_start(GTK_BOX(m_box), m_menu_bar, FALSE, FALSE, 0);
  // Packed at the start and moved to index 0, so the bar sits above the overlay whatever is
  // already in the box.
  gtk_box_reorder_child(GTK_BOX(m_box), m_menu_bar, 0);
  gtk_widget_show_all(m_menu_bar);
  if (m_accels) gtk_window_add_accel_group(window(), m_accels.get());
  // A default size only counts before the first show. For example, an inner size of 800 by 600 and
  // a bar with a natural height of 30 give a default of 800 by 630.
  if (!gtk_widget_get_realized(m_window.get())) {
    // The inner size belongs to the pages: the menu bar comes on top of it.
    int natural = 0;
    gtk_widget_get_preferred_height(m_menu_bar, nullptr, &natural);
    gtk_window_set_default_size(window(), round_px(m_requested_inner.width),
                                round_px(m_requested_inner.height) + natural);
  }
}

void NativeWindow::add_view(GtkWidget* view, std::optional<LogicalRect> bounds, bool auto_resize) {
  Placement placement;
  placement.fill = !bounds;
  if (bounds) placement.bounds = *bounds;
  placement.auto_resize = auto_resize;
  // The content size at placement time is what auto_resize later scales from.
  placement.reference = content_size();
  // Adding the same widget again replaces its earlier placement.
  m_placements[view] = placement;
  gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay), view);
  gtk_widget_show(view);
}

void NativeWindow::raise_view(GtkWidget* view) {
  // A view that belongs to another window, or to none, is ignored.
  if (gtk_widget_get_parent(view) != m_overlay) return;
  raise_overlay_child(GTK_OVERLAY(m_overlay), view);
  // The overlay keeps each child in a window of its own, and the windows' stacking is what
  // shows: reordering the child list alone leaves the view where it was.
  GdkWindow* holder = gtk_widget_get_parent_window(view);
  if (holder && holder != gtk_widget_get_window(m_overlay)) gdk_window_raise(holder);
}

void NativeWindow::forget_view(GtkWidget* view) { m_placements.erase(view); }

void NativeWindow::show_initially(bool visible) {
  gtk_widget_show(m_box);
  gtk_widget_show_all(m_overlay);
  if (visible) gtk_widget_show(m_window.get());
}

void NativeWindow::show() { gtk_widget_show(m_window.get()); }

void NativeWindow::hide() { gtk_widget_hide(m_window.get()); }

void NativeWindow::present() { gtk_window_present(window()); }

void NativeWindow::order_front() {
  // A hidden window is shown without taking the focus, and the usual focus-on-map setting is then
  // restored.
  if (!gtk_widget_get_visible(m_window.get())) {
    gtk_window_set_focus_on_map(window(), FALSE);
    gtk_widget_show(m_window.get());
    apply_focus_on_map();
  }
  if (GdkWindow* native = gtk_widget_get_window(m_window.get())) gdk_window_raise(native);
}

void NativeWindow::start_dragging() {
  // Best effort: the request comes from the page, not from a GTK event, so the pointer's
  // current position stands in for the press that started it.
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(m_window.get()));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Nothing happens without a pointer or before the window is realized.
  if (!pointer || !gtk_widget_get_realized(m_window.get())) return;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Button 1 and the pointer's root coordinates stand in for the missing press event.
  gtk_window_begin_move_drag(window(), 1, x, y, gtk_get_current_event_time());
}

void NativeWindow::toggle_maximize() {
  if (gtk_window_is_maximized(window())) {
    gtk_window_unmaximize(window());
  } else {
    gtk_window_maximize(window());
  }
}

void NativeWindow::toggle_fullscreen() {
  // m_fullscreen follows the last window-state event, so a toggle that has not been reported yet
  // does not count.
  if (m_fullscreen) {
    gtk_window_unfullscreen(window());
  } else {
    gtk_window_fullscreen(window());
  }
}

void NativeWindow::minimize() { gtk_window_iconify(window()); }

void NativeWindow::close() {
  if (gtk_widget_get_realized(m_window.get())) {
    // Raises delete-event (close requested), then the default handler destroys the window.
    gtk_window_close(window());
    return;
  }
  // A window never shown has no native window to send the close to.
  m_callbacks.close_requested(m_label);
  gtk_widget_destroy(m_window.get());
}

void NativeWindow::apply_policy(ActivationPolicy policy) {
  m_policy = policy;
  // Every policy other than Regular hides the window from the taskbar and the pager and turns off
  // focus on map.
  const gboolean hidden = policy != ActivationPolicy::Regular;
  gtk_window_set_skip_taskbar_hint(window(), hidden);
  gtk_window_set_skip_pager_hint(window(), hidden);
  apply_focus_on_map();
}

void NativeWindow::apply_focus_on_map() {
  gtk_window_set_focus_on_map(window(), m_focus_on_map && m_policy == ActivationPolicy::Regular);
}

LogicalSize NativeWindow::content_size() const {
  const int width = gtk_widget_get_allocated_width(m_overlay);
  const int height = gtk_widget_get_allocated_height(m_overlay);
  // Before allocation GTK reports sizes of 1 or less, so those fall back to the requested inner
  // size.
  if (gtk_widget_get_realized(m_overlay) && width > 1 && height > 1) {
    return LogicalSize{static_cast<double>(width), static_cast<double>(height)};
  }
  return m_requested_inner;
}

int NativeWindow::scale_factor() const { return gtk_widget_get_scale_factor(m_window.get()); }

bool NativeWindow::is_focused() const { return gtk_window_is_active(window()); }

bool NativeWindow::is_visible() const { return gtk_widget_get_visible(m_window.get()); }

void NativeWindow::observe_full_screen(std::function<void(bool)> observer) {
  m_fullscreen_observers.push_back(std::move(observer));
}

gboolean NativeWindow::delete_cb(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  window->m_callbacks.close_requested(window->m_label);
  return FALSE;  // never prevented: the window closes
}

void NativeWindow::destroy_cb(GtkWidget*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  window->m_widget_destroyed = true;
  // After detach() only the flag is recorded; otherwise detaching here makes sure destroyed is
  // reported once.
  if (!window->m_reporting) return;
  window->detach();
  window->m_callbacks.destroyed(window->m_label);
}

gboolean NativeWindow::focus_in_cb(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  window->m_callbacks.focused(window->m_label, true);
  return FALSE;
}

gboolean NativeWindow::focus_out_cb(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  window->m_callbacks.focused(window->m_label, false);
  return FALSE;
}

gboolean NativeWindow::state_cb(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
    // Only a change of the fullscreen bit notifies observers, with the new state.
    window->m_fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    // A copy: an observer may add another.
    auto observers = window->m_fullscreen_observers;
    for (const auto& observer : observers) observer(window->m_fullscreen);
  }
  return FALSE;
}

// Returning true stops the key, so the page never sees a key that activated an item.
gboolean NativeWindow::key_press_cb(GtkWidget*, GdkEventKey* event, gpointer self) {
  // Before GTK moves the focus with Tab.
  return activate_matching(static_cast<NativeWindow*>(self)->m_manual_keys, event);
}

gboolean NativeWindow::unhandled_key_cb(GtkWidget*, GdkEventKey* event, gpointer self) {
  return activate_matching(static_cast<NativeWindow*>(self)->m_after_page_keys, event);
}

gboolean NativeWindow::child_position_cb(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                         gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  const auto found = window->m_placements.find(child);
  // FALSE lets the overlay place a child with no placement in its default way.
  if (found == window->m_placements.end()) return FALSE;
  const Placement& placement = found->second;
  // Size requests come before any allocation in GTK.
  gtk_widget_get_preferred_size(child, nullptr, nullptr);
  const double width = gtk_widget_get_allocated_width(window->m_overlay);
  const double height = gtk_widget_get_allocated_height(window->m_overlay);
  if (placement.fill) {
    *allocation = GdkRectangle{0, 0, static_cast<int>(width), static_cast<int>(height)};
    return TRUE;
  }
  LogicalRect rect = placement.bounds;
  // A reference of 800 by 600 in a content area of 1000 by 600 gives sx 1.25 and sy 1, so bounds
  // at x 100 with width 200 become x 125 with width 250.
  if (placement.auto_resize && placement.reference.width > 0 && placement.reference.height > 0) {
    const double sx = width / placement.reference.width;
    const double sy = height / placement.reference.height;
    rect = LogicalRect{rect.x * sx, rect.y * sy, rect.width * sx, rect.height * sy};
  }
  const int x0 = round_px(rect.x);
  const int y0 = round_px(rect.y);
  allocation->x = x0;
  allocation->y = y0;
  // Width comes from the rounded right edge minus the rounded left edge, so views whose bounds
  // touch also touch on screen. For example, x 10.4 with width 20.4 gives x 10 and width 21 (31
  // minus 10); the result is never less than 1.
  allocation->width = std::max(1, round_px(rect.x + rect.width) - x0);
  allocation->height = std::max(1, round_px(rect.y + rect.height) - y0);
  return TRUE;
}

}  // namespace velun::fw::gtk
