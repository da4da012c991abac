/*
 * Checks the application context built from the embedded asset table and the page command names.
 * It covers the settings and package description, the updater plugin settings and their reading
 * back, the embedded assets, and the drawn default window icon. Several expected values come from
 * build-time macros, such as the app identifier, the packaging folder, the update endpoint and an
 * optional test certificate file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "framework/updater.hpp"
#include "main/dispatcher.hpp"
#include "state/windows_state.hpp"

namespace velun {
namespace {

// The package version must appear as the suffix of the user agent. The fixed length catches any
// other change to the agent text.
TEST(PackageVersion, IsTheOneVersionEverywhere) {
  EXPECT_EQ(package_version(), "0.7.1");
  const std::string agent(kUserAgent);
  const std::string suffix = "velun-app/" + package_version();
  ASSERT_GE(agent.size(), suffix.size());
  EXPECT_EQ(agent.substr(agent.size() - suffix.size()), suffix);
  EXPECT_EQ(agent.size(), 104u);
}

class AppContextTest : public ::testing::Test {
 protected:
  // Built fresh for each test from the same inputs the program uses.
  fw::AppContext context = build_app_context(embedded_asset_table(), page_command_names());
};

TEST_F(AppContextTest, SettingsAndPackageDescription) {
  const auto& settings = context.app_settings;
  EXPECT_EQ(settings.product_name, "velun");
  EXPECT_EQ(settings.main_binary_name, "velun-app");
  EXPECT_EQ(settings.identifier.size(), 30u);
  EXPECT_TRUE(settings.identifier.ends_with(".velun"));
  // The packaged desktop file, AppStream component and icon are named for it.
  EXPECT_EQ(settings.identifier, VELUN_APP_ID);
  EXPECT_TRUE(
      std::filesystem::exists(std::string(VELUN_PACKAGING_DIR "/") + VELUN_APP_ID + ".desktop"));
  // No version of its own: the package version is the application's.
  EXPECT_FALSE(settings.app_version.has_value());
  EXPECT_EQ(settings.frontend_dir, "frontend");
  EXPECT_EQ(
      settings.bundle_icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico", "icons/icon.png"}));
  EXPECT_EQ(settings.external_binaries, std::vector<std::string>{"binaries/velun"});

  const auto& package = context.package_description;
  EXPECT_EQ(package.package_name, "velun");
  EXPECT_EQ(package.package_version.to_string(), "0.7.1");
  EXPECT_EQ(package.package_version.major, 0u);
  EXPECT_EQ(package.package_version.minor, 7u);
  EXPECT_EQ(package.package_version.patch, 1u);
  EXPECT_TRUE(package.package_version.pre.empty());
  EXPECT_TRUE(package.package_version.build.empty());
  EXPECT_EQ(package.description, "velun as a macOS app");
  EXPECT_EQ(package.build_package_name, "velun-app");
  EXPECT_TRUE(package.authors.empty());
  EXPECT_FALSE(context.app_icon.has_value());
  EXPECT_FALSE(context.page_scripts.has_value());
  ASSERT_TRUE(context.access_checker);
  // One allowed entry for each of the seventeen commands the access policy grants.
  EXPECT_EQ(context.access_checker->policy().allowed.size(), 17u);
}

TEST_F(AppContextTest, UpdaterSettingsHoldTheEndpointAndTheKey) {
  const auto& plugins = context.app_settings.plugins;
  ASSERT_EQ(plugins.size(), 1u);
  ASSERT_TRUE(plugins.contains("updater"));
  const fw::Json& updater = plugins.at("updater");
  ASSERT_TRUE(updater.is_object());
  const std::string test_ca = VELUN_TEST_CA_FILE;
  // A test certificate file configured at build time adds a third key, so an empty setting leaves
  // exactly the endpoints and the key.
  EXPECT_EQ(updater.size(), test_ca.empty() ? 2u : 3u);
  EXPECT_EQ(updater.at("endpoints"), fw::Json::array({VELUN_UPDATE_ENDPOINT}));
  EXPECT_TRUE(updater.at("pubkey").is_string());
  // The endpoints come first when the settings are dumped.
  EXPECT_TRUE(updater.dump().starts_with(R"({"endpoints":[)"));

  // The component reads them back; the insecure-transport switch stays off.
  auto config = fw::UpdaterConfig::from_json(updater);
  ASSERT_TRUE(config.has_value()) << config.error().text;
  EXPECT_EQ(config->endpoints, std::vector<std::string>{VELUN_UPDATE_ENDPOINT});
  EXPECT_FALSE(config->dangerous_insecure_transport);
  EXPECT_FALSE(config->allow_downgrades);
}

TEST_F(AppContextTest, EmbeddedAssetsServeTheStartPageForEveryPath) {
  ASSERT_TRUE(context.asset_table);
  EXPECT_EQ(context.asset_table->paths(), std::vector<std::string>{"/index.html"});
  auto page = context.asset_table->serve("index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->starts_with("<!doctype html>"));
  // Only index.html is embedded, and every path is answered with it: empty, the root, other routes
  // and a percent-encoded name alike.
  for (const char* path : {"", "/", "/index.html", "settings", "/d/abc", "%69ndex.html"}) {
    EXPECT_EQ(context.asset_table->serve(path), page) << path;
  }
}

struct Pixel {
  std::uint8_t r, g, b, a;
  bool operator==(const Pixel&) const = default;
};

Pixel pixel_at(const fw::Icon& icon, int x, int y) {
  // Rows are 32 pixels of 4 bytes each, so (x, y) starts at byte (y * 32 + x) * 4. Example: (16,
  // 16) starts at byte 2112, and the whole icon is 32 * 32 * 4 = 4096 bytes.
  const auto* p = &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
  return {p[0], p[1], p[2], p[3]};
}

void PrintTo(const Pixel& p, std::ostream* out) {
  *out << "rgba(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

TEST(DefaultWindowIcon, IsATealRoundedSquareOnATransparentCanvas) {
  const fw::Icon icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  const Pixel transparent{0, 0, 0, 0};
  // The four corners and the points just inside them lie outside the rounded square, so they must
  // be fully transparent.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {3, 3}, {28, 28}}) {
    EXPECT_EQ(pixel_at(icon, x, y).a, 0) << x << "," << y;
  }
  EXPECT_EQ(pixel_at(icon, 0, 0), transparent);
  EXPECT_EQ(pixel_at(icon, 16, 16), (Pixel{0x30, 0xA5, 0x8F, 255}));  // teal centre
  EXPECT_EQ(pixel_at(icon, 16, 3), (Pixel{0x32, 0xAD, 0x96, 255}));   // the rim
  EXPECT_EQ(pixel_at(icon, 3, 16), (Pixel{0x32, 0xAD, 0x96, 255}));
  EXPECT_EQ(pixel_at(icon, 10, 9), (Pixel{255, 255, 255, 255}));  // upper bar
  EXPECT_EQ(pixel_at(icon, 23, 9), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel_at(icon, 18, 12), (Pixel{255, 255, 255, 255}));  // shorter bar
  EXPECT_EQ(pixel_at(icon, 20, 12), (Pixel{0x30, 0xA5, 0x8F, 255}));
  EXPECT_EQ(pixel_at(icon, 12, 20), (Pixel{255, 255, 255, 255}));  // left dot
  EXPECT_EQ(pixel_at(icon, 19, 22), (Pixel{255, 255, 255, 255}));  // right dot
  // The rounded corner is anti-aliased: partly covered between transparent and opaque.
  const auto corner = pixel_at(icon, 4, 4);
  EXPECT_GT(corner.a, 0);
  EXPECT_LT(corner.a, 255);
}

}  // namespace
}  // namespace velun
