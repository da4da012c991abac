// One top-level window: a menu bar (main windows) above a content area that stacks web views,
// either filling it or at given bounds; window events go to the owner's callbacks.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "framework/backend.hpp"
#include "framework/glib_ptr.hpp"
#include "key_names.hpp"

namespace velun::fw::gtk {

struct WindowCallbacks {
  std::function<void(const Label&)> close_requested;
  // The widget is being destroyed: the owner reports it and moves the window aside.
  std::function<void(const Label&)> destroyed;
  std::function<void(const Label&, bool)> focused;
};

// A menu bar made for one window, with the keys of its items.
struct WindowMenu {
  GtkWidget* bar = nullptr;         // floating until placed in the window
  GtkAccelGroup* accels = nullptr;  // owned reference
  struct ItemKey {
    KeyBinding binding;
    GtkWidget* item;
  };
  // Served by the accelerator group while the bar is shown.
  std::vector<ItemKey> accel_keys;
  // Keys accelerator groups refuse: the window matches them itself, before the page.
  std::vector<ItemKey> manual_keys;
  // Keys the page sees first: the item acts only on a key the page left alone.
  std::vector<ItemKey> after_page_keys;
};

class NativeWindow {
 public:
  NativeWindow(const WindowOptions& options, WindowCallbacks callbacks);
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;
  ~NativeWindow();

  [[nodiscard]] const Label& label() const { return m_label; }
  [[nodiscard]] bool shows_menu_bar() const { return m_shows_menu_bar; }
  [[nodiscard]] GtkWindow* window() const { return GTK_WINDOW(m_window.get()); }

  // Replaces the menu bar; the window's default size keeps the content area at its inner size.
  // A menu that is not shown still answers its keys.
  void set_menu(WindowMenu menu, bool shown);
  // Places a web view filling the content area, or at logical bounds (kept in proportion to
  // the content area when auto_resize).
  void add_view(GtkWidget* view, std::optional<LogicalRect> bounds, bool auto_resize);
  void raise_view(GtkWidget* view);
  void forget_view(GtkWidget* view);

  // Shows the window once its content is in place (when created visible).
  void show_initially(bool visible);
  void show();
  void hide();
  void present();
  void order_front();
  void start_dragging();
  void toggle_maximize();
  void toggle_fullscreen();
  void minimize();
  void close();
  void apply_policy(ActivationPolicy policy);

  // The content area in logical pixels: the allocation once there is one, the requested inner
  // size before.
  [[nodiscard]] LogicalSize content_size() const;
  [[nodiscard]] int scale_factor() const;
  [[nodiscard]] bool is_fullscreen() const { return m_fullscreen; }
  [[nodiscard]] bool is_focused() const;
  [[nodiscard]] bool is_visible() const;
  void observe_full_screen(std::function<void(bool)> observer);
  // Stops reporting events (teardown).
  void detach();

 private:
  struct Placement {
    bool fill = true;
    LogicalRect bounds;
    bool auto_resize = false;
    LogicalSize reference;  // content size when placed
  };
  static gboolean delete_cb(GtkWidget*, GdkEvent*, gpointer self);
  static void destroy_cb(GtkWidget*, gpointer self);
  static gboolean focus_in_cb(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean focus_out_cb(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean state_cb(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean key_press_cb(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean unhandled_key_cb(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean child_position_cb(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                    gpointer self);
  void apply_focus_on_map();

  Label m_label;
  bool m_shows_menu_bar = true;
  WindowCallbacks m_callbacks;
  LogicalSize m_requested_inner;
  bool m_focus_on_map = true;
  ActivationPolicy m_policy = ActivationPolicy::Regular;
  bool m_fullscreen = false;
  GObjectPtr<GtkWidget> m_window;
  GtkWidget* m_box = nullptr;      // owned by the window
  GtkWidget* m_overlay = nullptr;  // owned by the box
  GtkWidget* m_menu_bar = nullptr;
  GObjectPtr<GtkWidget> m_hidden_menu_bar;  // a menu kept for its keys only
  GObjectPtr<GtkAccelGroup> m_accels;
  std::vector<WindowMenu::ItemKey> m_manual_keys;
  std::vector<WindowMenu::ItemKey> m_after_page_keys;
  std::map<GtkWidget*, Placement> m_placements;
  std::vector<std::function<void(bool)>> m_fullscreen_observers;
  std::vector<SignalConnection> m_signals;
  SignalConnection m_destroy_watch;  // kept after detach(), to know the widget is gone
  bool m_reporting = true;
  bool m_widget_destroyed = false;
};

}  // namespace velun::fw::gtk
