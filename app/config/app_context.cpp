#include "config/app_context.hpp"

#include <memory>
#include <utility>

#include "base/fatal.hpp"
#include "config/version.hpp"
#include "framework/json.hpp"
#include "semver/semver.hpp"

namespace velun {
namespace {

// Test builds of two releases (the update tests) set the version; the shipped program never does.
#ifdef VELUN_PACKAGE_VERSION_OVERRIDE
constexpr std::string_view kPackageVersion = VELUN_PACKAGE_VERSION_OVERRIDE;
#else
constexpr std::string_view kPackageVersion = VELUN_VERSION;
#endif

// The parsed version is the only source of the version text; the input is a constant, so a
// failed parse is a programming error.
const semver::Version& parsed_package_version() {
  static const semver::Version version = [] {
    auto parsed = semver::parse(kPackageVersion);
    if (!parsed) fatal("the package version does not parse: " + parsed.error().text);
    return *parsed;
  }();
  return version;
}

fw::Json updater_settings() {
  fw::Json settings = fw::Json::object();
  settings["endpoints"] = fw::Json::array({std::string(VELUN_UPDATE_ENDPOINT)});
  settings["pubkey"] = std::string(VELUN_UPDATE_PUBKEY);
  // Test builds name a CA file of their local update server; release builds leave it empty.
  const std::string test_ca = VELUN_TEST_CA_FILE;
  if (!test_ca.empty()) settings["extraCaFile"] = test_ca;
  return settings;
}

fw::AppSettings app_settings() {
  fw::AppSettings settings;
  settings.product_name = kProductName;
  settings.main_binary_name = "velun-app";
  settings.identifier = kAppIdentifier;
  settings.frontend_dir = "frontend";
  settings.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico",    "icons/icon.png"};
  settings.external_binaries = {"binaries/velun"};
  settings.minimum_system_version = "10.13";
  settings.plugins.emplace("updater", updater_settings());
  return settings;
}

}  // namespace

std::string package_version() { return parsed_package_version().to_string(); }

fw::AppContext build_app_context(fw::AssetTable assets,
                                 std::span<const std::string_view> own_commands) {
  fw::AppContext context;
  context.app_settings = app_settings();
  context.package_description = fw::PackageDescription{
      .package_name = "velun",
      .package_version = parsed_package_version(),
      .authors = "",
      .description = "velun as a macOS app",
      .build_package_name = "velun-app",
  };
  context.default_window_icon = default_window_icon();
  context.access_checker =
      std::make_shared<const fw::AccessChecker>(build_access_policy(own_commands));
  context.asset_table = std::make_unique<const fw::EmbeddedAssets>(std::move(assets));
  return context;
}

}  // namespace velun
