#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "main/dispatcher.hpp"

namespace velun {
namespace {

// Seventeen commands. Two of them are window plugin commands, and the other fifteen are the app's
// own, which gives the thirty permissions checked below. The results are compared as whole
// vectors, so this order matters.
const std::vector<std::string> kAllCommands = {
    "app_key",
    "close_window",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|start_dragging",
    "server_retry",
    "set_attention",
    "tab_view_close",
    "tab_view_front",
    "tab_view_own",
    "tab_view_show",
    "update_check",
    "update_close",
    "update_dismiss",
    "update_install",
    "update_open",
    "update_state",
    "window_full_screen",
};

// An origin from the embedded start page, which has no address.
const fw::CallOrigin kLocal{.local = true, .url = {}};

class AccessPolicyTest : public ::testing::Test {
 protected:
  // The policy the program runs with: built from the dispatcher's own commands.
  fw::AccessChecker checker{build_access_policy(page_command_names())};

  // The window and web view default to the first window. Tab views pass a web view label that
  // differs from the window label.
  std::vector<std::string> granted(const fw::CallOrigin& origin,
                                   const std::string& window = "window-1",
                                   const std::string& webview = "window-1") const {
    std::vector<std::string> out;
    for (const auto& command : kAllCommands) {
      if (checker.check(command, window, webview, origin)) out.push_back(command);
    }
    return out;
  }
};

// What a page from the server may call: everything except server_retry.
std::vector<std::string> all_but_retry() {
  std::vector<std::string> out;
  for (const auto& command : kAllCommands) {
    if (command != "server_retry") out.push_back(command);
  }
  return out;
}

TEST_F(AccessPolicyTest, TheStartPageMayCallEverything) {
  EXPECT_EQ(granted(kLocal), kAllCommands);
  // Every window qualifies: tab views and the update window alike.
  EXPECT_EQ(granted(kLocal, "update", "update"), kAllCommands);
  EXPECT_EQ(granted(kLocal, "window-3", "window-3-tab-2"), kAllCommands);
}

struct OriginCase {
  const char* name;
  const char* address;
  bool server_page;
};
void PrintTo(const OriginCase& c, std::ostream* out) { *out << c.name; }

class RemoteOriginTest : public AccessPolicyTest,
                         public ::testing::WithParamInterface<OriginCase> {};

TEST_P(RemoteOriginTest, OnlyPlainHttpOnTheLoopbackNamesIsGranted) {
  const auto& param = GetParam();
  const auto got = granted(fw::CallOrigin{.local = false, .url = param.address});
  EXPECT_EQ(got, param.server_page ? all_but_retry() : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Origins, RemoteOriginTest,
    ::testing::Values(OriginCase{"loopback_page", "http://127.0.0.1:4321/d/abc", true},
                      OriginCase{"localhost_root", "http://localhost:8080/", true},
                      OriginCase{"loopback_default_port", "http://127.0.0.1/", true},
                      OriginCase{"loopback_https", "https://127.0.0.1:4321/", false},
                      OriginCase{"localhost_https", "https://localhost:8080/", false},
                      OriginCase{"lan_address", "http://192.168.1.5:4321/", false},
                      OriginCase{"other_host", "http://example.com/", false},
                      OriginCase{"other_loopback_address", "http://127.0.0.2:4321/", false},
                      OriginCase{"lookalike_host", "http://localhost.example.com:8080/", false},
                      OriginCase{"file_page", "file:///tmp/index.html", false},
                      OriginCase{"embedded_scheme_as_remote", "app://localhost/index.html", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(AccessPolicyTest, UnknownOrRecasedNamesAreRefused) {
  // Names must match exactly, with no change of case, hyphens or trailing spaces. Plugin commands
  // that are not listed are refused even for local pages.
  for (const char* name :
       {"Update_state", "UPDATE_STATE", "update-state", "update_state ", "plugin:event|listen",
        "plugin:dialog|message", "plugin:window|close", "unknown_command", ""}) {
    EXPECT_FALSE(checker.check(name, "window-1", "window-1", kLocal)) << name;
    EXPECT_FALSE(checker.check(name, "window-1", "window-1",
                               fw::CallOrigin{.local = false, .url = "http://127.0.0.1:4321/"}))
        << name;
  }
}

TEST_F(AccessPolicyTest, OwnManifestHasAnAllowAndADenyPermissionPerOwnCommand) {
  const auto& manifests = checker.policy().manifests;
  ASSERT_TRUE(manifests.contains("__app-acl__"));
  const auto& manifest = manifests.at("__app-acl__");
  EXPECT_FALSE(manifest.default_permissions.has_value());
  // 15 own commands with one allow and one deny each gives 30 permissions.
  EXPECT_EQ(manifest.permissions.size(), 30u);
  const auto& allow = manifest.permissions.at("allow-tab-view-show");
  EXPECT_EQ(allow.identifier, "allow-tab-view-show");
  EXPECT_EQ(allow.commands_allow, std::vector<std::string>{"tab_view_show"});
  EXPECT_TRUE(allow.commands_deny.empty());
  const auto& deny = manifest.permissions.at("deny-window-full-screen");
  EXPECT_TRUE(deny.commands_allow.empty());
  EXPECT_EQ(deny.commands_deny, std::vector<std::string>{"window_full_screen"});
  // Nothing is denied outright, and the policy records that the app's own commands were checked.
  EXPECT_TRUE(checker.policy().denied.empty());
  EXPECT_TRUE(checker.policy().own_commands_checked);
}

}  // namespace
}  // namespace velun
