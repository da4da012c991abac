// A neutral menu model that each backend renders.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velun::fw {

enum class PredefinedRole {
  About,
  Separator,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  ToggleFullScreen,
  Minimize,
  Zoom,
};

struct AboutMetadata {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> short_version;
  std::optional<std::string> authors;
  std::optional<std::string> comments;
  std::optional<std::string> copyright;
  std::optional<std::string> license;
  std::optional<std::string> website;
  std::optional<std::string> website_label;
  std::optional<std::string> credits;
};

struct OwnItem {
  std::string id;
  std::string text;
  bool enabled = true;
  // Accelerator text such as "CmdOrCtrl+Shift+N" or "Ctrl+Tab"; one that does not parse leaves
  // the item without a shortcut.
  std::optional<std::string> accelerator;
};

struct PredefinedItem {
  PredefinedRole role;
  std::optional<std::string> text;  // replaces the standard text
  std::optional<AboutMetadata> about;
  std::string id;  // generated; never one of the program's own ids
};

using MenuItem = std::variant<OwnItem, PredefinedItem>;

// The submenu that carries this id becomes the system's Windows menu where there is one.
inline constexpr std::string_view kWindowMenuId = "__window_menu__";

struct Submenu {
  std::string title;
  bool enabled = true;
  std::optional<std::string> id;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> submenus;
};

// Parsed accelerator: modifiers and a key name ("N", ",", "Tab", "F5" ...). None when the text
// does not parse. "CmdOrCtrl" is Control on Linux.
struct Accelerator {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;
};
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace velun::fw
