// The context compiled into the program.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "config/version.hpp"
#include "framework/acl.hpp"
#include "framework/context.hpp"
#include "framework/embedded.hpp"

namespace velun {

// The program's reverse-DNS identifier, which is also its application id on the desktop: the
// name of its desktop file, AppStream component, icon and launcher entry, and its window class.
inline constexpr std::string_view kAppIdentifier = VELUN_APP_ID;
inline constexpr std::string_view kProductName = "velun";

// The program's version as text, e.g. "0.7.1" (VELUN_VERSION unless a test build overrides it).
std::string package_version();
// The embedded pages (the start page, Brotli-compressed at build time).
fw::AssetTable embedded_asset_table();
// Pages may call the program's own commands (the ones its dispatcher takes) and the framework's
// two window commands.
fw::AccessPolicy build_access_policy(std::span<const std::string_view> own_commands);
fw::Icon default_window_icon();
fw::AppContext build_app_context(fw::AssetTable assets,
                                 std::span<const std::string_view> own_commands);

}  // namespace velun
