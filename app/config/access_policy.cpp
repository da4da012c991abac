#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base/fatal.hpp"
#include "config/app_context.hpp"

namespace velun {
namespace {

// The framework's two window commands that pages may use.
constexpr std::array<std::string_view, 2> kFrameworkCommands = {
    "plugin:window|internal_toggle_maximize",
    "plugin:window|start_dragging",
};
// Only the start page may ask for a new server pass.
constexpr std::string_view kLocalOnly = "server_retry";
// The local server's pages: plain HTTP on the loopback names, any port, any path.
constexpr std::array<std::string_view, 2> kServerOrigins = {"http://127.0.0.1:*/*",
                                                            "http://localhost:*/*"};

std::string kebab(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

fw::PermissionManifest app_manifest(std::span<const std::string_view> own_commands) {
  fw::PermissionManifest manifest;
  for (std::string_view command : own_commands) {
    const std::string allow = "allow-" + kebab(command);
    const std::string deny = "deny-" + kebab(command);
    manifest.permissions.emplace(allow, fw::CommandPermission{allow, {std::string(command)}, {}});
    manifest.permissions.emplace(deny, fw::CommandPermission{deny, {}, {std::string(command)}});
  }
  return manifest;
}

// The patterns are constants: a failure to compile one is a programming error.
std::vector<fw::Glob> any_window() {
  auto glob = fw::Glob::compile("*");
  if (!glob) fatal("window pattern: " + glob.error().text);
  return {*glob};
}

fw::CommandGrant grant(fw::GrantContext context) {
  return fw::CommandGrant{std::move(context), any_window(), {}, std::nullopt};
}

std::vector<fw::CommandGrant> grants_for(std::string_view command) {
  std::vector<fw::CommandGrant> grants;
  grants.push_back(grant(fw::LocalOrigin{}));
  if (command == kLocalOnly) return grants;
  for (std::string_view origin : kServerOrigins) {
    auto remote = fw::RemoteOrigin::parse(origin);
    if (!remote) fatal(remote.error().text);
    grants.push_back(grant(std::move(*remote)));
  }
  return grants;
}

}  // namespace

// The framework's own manifests are not carried: the checker needs only the program's manifest
// and the resolved grants, and nothing of the framework is granted beyond the two commands.
fw::AccessPolicy build_access_policy(std::span<const std::string_view> own_commands) {
  fw::AccessPolicy policy;
  policy.manifests.emplace("__app-acl__", app_manifest(own_commands));
  for (std::string_view command : own_commands) {
    policy.allowed.emplace(std::string(command), grants_for(command));
  }
  for (std::string_view command : kFrameworkCommands) {
    policy.allowed.emplace(std::string(command), grants_for(command));
  }
  policy.own_commands_checked = true;
  return policy;
}

}  // namespace velun
