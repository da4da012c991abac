/*
 * Turns the neutral menu model into one window's GTK menu bar. MenuBuilder walks each submenu,
 * makes a widget per entry through an overload per entry kind, and connects every item's
 * "activate" to a closure that calls the matching MenuActions member. Each shortcut is sorted by
 * bind_key into one of three WindowMenu lists, depending on how the key must reach the item.
 * editing_command and show_about_dialog are the helpers the predefined actions need.
 */
#include "menu_bar.hpp"

#include <webkit2/webkit2.h>
#include <optional>

#include "key_names.hpp"

namespace velun::fw::gtk {
namespace {

// How a standard item's shortcut reaches it.
enum class KeyUse {
  Shown,      // shown only: the page handles the key natively
  Bound,      // the window's accelerator, before the page sees the key
  AfterPage,  // the page sees the key first; the item acts when the page left it alone
};

struct Standard {
  const char* text;  // with a mnemonic
  unsigned keyval;   // 0: no shortcut
  unsigned modifiers;
  KeyUse use;
};

// None means the role is left out of the menu. Separator never reaches this through make_item,
// since add_submenu handles it first.
std::optional<Standard> standard_item(PredefinedRole role) {
  constexpr unsigned ctrl = GDK_CONTROL_MASK;
  switch (role) {
    case PredefinedRole::About:
      return Standard{"_About", 0, 0, KeyUse::Shown};
    case PredefinedRole::Quit:
      return Standard{"_Quit", GDK_KEY_q, ctrl, KeyUse::Bound};
    case PredefinedRole::Undo:
      return Standard{"_Undo", GDK_KEY_z, ctrl, KeyUse::AfterPage};
    case PredefinedRole::Redo:
      // Redo shares Undo's key value and differs only by the Shift bit in the mask.
      return Standard{"_Redo", GDK_KEY_z, ctrl | GDK_SHIFT_MASK, KeyUse::AfterPage};
    case PredefinedRole::Cut:
      // Cut, Copy, Paste and Select All only display their keys; nothing here binds them.
      return Standard{"Cu_t", GDK_KEY_x, ctrl, KeyUse::Shown};
    case PredefinedRole::Copy:
      return Standard{"_Copy", GDK_KEY_c, ctrl, KeyUse::Shown};
    case PredefinedRole::Paste:
      return Standard{"_Paste", GDK_KEY_v, ctrl, KeyUse::Shown};
    case PredefinedRole::SelectAll:
      return Standard{"Select _All", GDK_KEY_a, ctrl, KeyUse::Shown};
    case PredefinedRole::ToggleFullScreen:
      return Standard{"Toggle _Full Screen", GDK_KEY_F11, 0, KeyUse::Bound};
    case PredefinedRole::Minimize:
      return Standard{"Mi_nimize", 0, 0, KeyUse::Shown};
    case PredefinedRole::Zoom:
      return Standard{"_Zoom", 0, 0, KeyUse::Shown};
    case PredefinedRole::Separator:
    case PredefinedRole::Services:
    case PredefinedRole::Hide:
    case PredefinedRole::HideOthers:
    case PredefinedRole::ShowAll:
      return std::nullopt;
  }
  return std::nullopt;
}

// Runs a closure on "activate"; the closure goes with the item.
void on_activate(GtkWidget* item, std::function<void()> action) {
  // The closure is heap-allocated and freed by the destroy notify when the handler goes, so it
  // lives exactly as long as the connection on the item.
  g_signal_connect_data(
      item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
      }),
      new std::function<void()>(std::move(action)),
      +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      GConnectFlags(0));
}

// This only changes what the item's label displays; it makes the key do nothing.
void show_shortcut(GtkWidget* item, unsigned keyval, unsigned modifiers) {
  if (auto* label = GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item)))) {
    gtk_accel_label_set_accel(label, keyval, static_cast<GdkModifierType>(modifiers));
  }
}

// Used once per window: build moves the finished menu out.
class MenuBuilder {
 public:
  MenuBuilder(const Label& window, const MenuActions& actions)
      : m_window(window), m_actions(actions) {
    // Every submenu shares this one group (see add_submenu), so all real accelerators of the
    // window sit in a single group.
    m_menu.accels = gtk_accel_group_new();
    m_menu.bar = gtk_menu_bar_new();
  }

  WindowMenu build(const MenuBar& model) {
    for (const auto& submenu : model.submenus) add_submenu(submenu);
    return std::move(m_menu);
  }

 private:
  void add_submenu(const Submenu& submenu) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), m_menu.accels);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_widget_set_sensitive(top, submenu.enabled);
    // A separator becomes pending only after a shown item, and is emitted only before the next
    // shown item. For [Separator, Copy, Hide, Separator, Separator, Paste, Separator], Hide is
    // left out and the result is Copy, one separator, Paste.
    bool separator_pending = false;
    bool has_items = false;
    for (const auto& entry : submenu.items) {
      if (const auto* predefined = std::get_if<PredefinedItem>(&entry);
          predefined && predefined->role == PredefinedRole::Separator) {
        separator_pending = has_items;
        continue;
      }
      // Null from make_item means the entry is left out, and it leaves any pending separator
      // waiting.
      GtkWidget* item = std::visit([this](const auto& value) { return make_item(value); }, entry);
      if (!item) continue;
      if (separator_pending)
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      separator_pending = false;
      has_items = true;
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu.bar), top);
  }

  GtkWidget* make_item(const OwnItem& own) {
    GtkWidget* item = gtk_menu_item_new_with_label(own.text.c_str());
    gtk_widget_set_sensitive(item, own.enabled);
    // The actions and id are copied into the closure, since the builder is gone once build
    // returns.
    on_activate(item, [actions = m_actions, id = own.id] { actions.own_item(id); });
    // An accelerator that fails to parse or has no GDK key name is dropped quietly; the item still
    // shows and activates.
    if (own.accelerator) {
      const auto parsed = parse_accelerator(*own.accelerator);
      if (const auto binding = parsed ? key_binding(*parsed) : std::nullopt)
        bind_key(item, *binding, KeyUse::Bound);
    }
    return item;
  }

  GtkWidget* make_item(const PredefinedItem& predefined) {
    const auto standard = standard_item(predefined.role);
    if (!standard) return nullptr;
    // Custom text is taken literally, with no mnemonic; the standard text keeps its underscore
    // mnemonic.
    GtkWidget* item = predefined.text ? gtk_menu_item_new_with_label(predefined.text->c_str())
                                      : gtk_menu_item_new_with_mnemonic(standard->text);
    on_activate(item, [actions = m_actions, window = m_window, predefined] {
      actions.predefined_item(window, predefined);
    });
    if (standard->keyval != 0) {
      // manual is set when GTK would refuse this key and modifier pair as an accelerator, so the
      // window must match it itself.
      const KeyBinding binding{
          standard->keyval, standard->modifiers,
          !gtk_accelerator_valid(standard->keyval,
                                 static_cast<GdkModifierType>(standard->modifiers))};
      bind_key(item, binding, standard->use);
    }
    return item;
  }

  // Quit (Ctrl+Q, Bound, accepted by GTK) becomes a real visible accelerator in accel_keys. Redo
  // (AfterPage) only shows Shift+Ctrl+Z and goes to after_page_keys. A Shown key is displayed and
  // recorded nowhere.
  void bind_key(GtkWidget* item, const KeyBinding& binding, KeyUse use) {
    const WindowMenu::ItemKey key{binding, item};
    if (use == KeyUse::Bound && !binding.manual) {
      gtk_widget_add_accelerator(item, "activate", m_menu.accels, binding.keyval,
                                 static_cast<GdkModifierType>(binding.modifiers),
                                 GTK_ACCEL_VISIBLE);
      m_menu.accel_keys.push_back(key);
      return;
    }
    show_shortcut(item, binding.keyval, binding.modifiers);
    if (use == KeyUse::Bound) m_menu.manual_keys.push_back(key);
    if (use == KeyUse::AfterPage) m_menu.after_page_keys.push_back(key);
  }

  Label m_window;
  MenuActions m_actions;
  WindowMenu m_menu;
};

}  // namespace

WindowMenu build_window_menu(const MenuBar& model, const Label& window,
                             const MenuActions& actions) {
  return MenuBuilder(window, actions).build(model);
}

// The default case gives null for every role that is not an Edit command.
const char* editing_command(PredefinedRole role) {
  switch (role) {
    case PredefinedRole::Undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case PredefinedRole::Redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    case PredefinedRole::Cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case PredefinedRole::Copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case PredefinedRole::Paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case PredefinedRole::SelectAll:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
      return nullptr;
  }
}

// Only the fields present are set; GTK's defaults stand for the rest.
void show_about_dialog(GtkWindow* parent, const AboutMetadata& about) {
  GtkWidget* dialog = gtk_about_dialog_new();
  auto* box = GTK_ABOUT_DIALOG(dialog);
  if (about.name) gtk_about_dialog_set_program_name(box, about.name->c_str());
  if (about.version) gtk_about_dialog_set_version(box, about.version->c_str());
  if (about.copyright) gtk_about_dialog_set_copyright(box, about.copyright->c_str());
  if (about.comments) gtk_about_dialog_set_comments(box, about.comments->c_str());
  if (about.license) gtk_about_dialog_set_license(box, about.license->c_str());
  if (about.website) gtk_about_dialog_set_website(box, about.website->c_str());
  if (about.website_label) gtk_about_dialog_set_website_label(box, about.website_label->c_str());
  if (about.authors) {
    // The single authors string is passed as a one-entry, null-terminated list.
    const char* authors[] = {about.authors->c_str(), nullptr};
    gtk_about_dialog_set_authors(box, authors);
  }
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  // Any response, including closing the window, destroys the dialog; the call itself returns at
  // once.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace velun::fw::gtk
