// The compiled-in context the application is built from.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/acl.hpp"
#include "framework/embedded.hpp"
#include "framework/json.hpp"
#include "semver/semver.hpp"

namespace velun::fw {

struct AppSettings {
  std::string product_name;
  std::string main_binary_name;
  std::string identifier;
  std::optional<std::string> app_version;
  std::string frontend_dir;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_binaries;
  std::optional<std::string> copyright;  // rights notice
  std::string minimum_system_version;
  // Component settings by component name ("updater" -> its JSON object).
  std::map<std::string, Json> plugins;
};

struct PackageDescription {
  std::string package_name;
  semver::Version package_version;
  std::string authors;
  std::string description;
  std::string build_package_name;
};

struct Icon {
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  AppSettings app_settings;
  PackageDescription package_description;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::optional<Icon> default_window_icon;
  std::shared_ptr<const AccessChecker> access_checker;
  std::unique_ptr<const EmbeddedAssets> asset_table;
  std::optional<std::vector<std::string>> page_scripts;
};

}  // namespace velun::fw
