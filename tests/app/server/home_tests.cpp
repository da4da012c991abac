/*
 * Tests home_folder and socket_path by setting environment variables. home_folder takes VELUN_HOME
 * as given. Otherwise it appends "/.config/velun" to HOME, then to USERPROFILE, and yields none
 * when all three are unset. socket_path joins the home and the socket name when the result is
 * short enough. A longer result is replaced by the given prefix, a hash of the home and ".sock"
 * under TMPDIR.
 */
#include "common/home.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace velun {
namespace {

using testing::ScopedEnv;

struct HomeCase {
  const char* name;
  std::optional<std::string> velun_home;
  std::optional<std::string> home;
  std::optional<std::string> user_profile;
  std::optional<std::string> expected;
};
void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.name; }

class HomeFolder : public ::testing::TestWithParam<HomeCase> {};

TEST_P(HomeFolder, FollowsTheEnvironment) {
  const HomeCase& c = GetParam();
  ScopedEnv env;
  // An engaged value is set, even when empty; nullopt unsets the variable, so each row controls
  // all three inputs.
  const auto apply = [&](const char* name, const std::optional<std::string>& value) {
    if (value)
      env.set(name, *value);
    else
      env.unset(name);
  };
  apply("VELUN_HOME", c.velun_home);
  apply("HOME", c.home);
  apply("USERPROFILE", c.user_profile);
  EXPECT_EQ(home_folder(), c.expected);
}

// VELUN_HOME wins even when empty. A trailing slash on HOME is not doubled. An empty HOME gives
// the relative ".config/velun", and USERPROFILE is then not consulted.
INSTANTIATE_TEST_SUITE_P(
    Cases, HomeFolder,
    ::testing::Values(HomeCase{"VelunHomeWinsAsIs", "/x/y", "/Users/u", "/p", "/x/y"},
                      HomeCase{"VelunHomeEmpty", "", "/Users/u", std::nullopt, ""},
                      HomeCase{"Home", std::nullopt, "/Users/u", "/p", "/Users/u/.config/velun"},
                      HomeCase{"HomeTrailingSlash", std::nullopt, "/Users/u/", std::nullopt,
                               "/Users/u/.config/velun"},
                      HomeCase{"HomeEmptyIsRelativeAndWins", std::nullopt, "", "/p",
                               ".config/velun"},
                      HomeCase{"UserProfile", std::nullopt, std::nullopt, "C:/Users/u",
                               "C:/Users/u/.config/velun"},
                      HomeCase{"None", std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

class SocketPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // With HOME and USERPROFILE unset only VELUN_HOME decides the home, and a fixed TMPDIR makes
    // the fallback folder predictable.
    m_env.unset("HOME");
    m_env.unset("USERPROFILE");
    m_env.set("TMPDIR", "/tmpdir");
  }
  void home(const std::string& value) { m_env.set("VELUN_HOME", value); }
  ScopedEnv m_env;
};

TEST_F(SocketPath, NoHomeGivesNoPath) {
  m_env.unset("VELUN_HOME");
  EXPECT_EQ(socket_path("app.sock", "velun-app"), std::nullopt);
}

TEST_F(SocketPath, EmptyHomeGivesTheBareName) {
  home("");
  EXPECT_EQ(socket_path("app.sock", "velun-app"), "app.sock");
}

TEST_F(SocketPath, LimitAppliesToEachSocket) {
  // 85 bytes of home plus the 11 of "/velun.sock" makes 96, which is kept.
  const std::string home85 = "/" + std::string(84, 'h');
  home(home85);
  EXPECT_EQ(socket_path("velun.sock", "velun"), home85 + "/velun.sock");  // 96 bytes: kept

  // One byte longer gives 97 for velun.sock, which falls back, while "/app.sock" is 9 bytes,
  // making 95, which is kept.
  const std::string home86 = "/" + std::string(85, 'h');
  home(home86);
  const auto server = socket_path("velun.sock", "velun");
  ASSERT_TRUE(server);
  EXPECT_TRUE(server->starts_with("/tmpdir/velun-")) << *server;
  // 27 is "velun-" (6 bytes), 16 hex digits and ".sock" (5 bytes).
  EXPECT_EQ(server->size(), std::string("/tmpdir/").size() + 27);
  EXPECT_EQ(socket_path("app.sock", "velun-app"), home86 + "/app.sock");  // 95 bytes: kept
}

TEST_F(SocketPath, FallbackHashesTheFolderWithFnv1a) {
  // Computed independently: FNV-1a 64 of these 96 bytes.
  home("/home/" + std::string(90, 'x'));
  // Both names carry the same hash, so it depends on the home alone and not on the socket name.
  EXPECT_EQ(socket_path("velun.sock", "velun"), "/tmpdir/velun-eaa40da476785a5a.sock");
  EXPECT_EQ(socket_path("app.sock", "velun-app"), "/tmpdir/velun-app-eaa40da476785a5a.sock");
}

TEST_F(SocketPath, FallbackHashIsOverTheHomeAsText) {
  // Both invalid bytes become U+FFFD, so both folders hash alike; valid text differs.
  const std::string tail(100, 'a');
  home("/\xff" + tail);
  const auto first = socket_path("velun.sock", "velun");
  home("/\xfe" + tail);
  const auto second = socket_path("velun.sock", "velun");
  home("/\xef\xbf\xbd" + tail);
  const auto replaced = socket_path("velun.sock", "velun");
  home("/b" + tail);
  const auto other = socket_path("velun.sock", "velun");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, replaced);
  EXPECT_NE(first, other);
}

TEST_F(SocketPath, TemporaryFolderChoice) {
  home("/" + std::string(120, 'h'));
  // An empty TMPDIR gives a bare relative name with no folder.
  m_env.set("TMPDIR", "");
  const auto bare = socket_path("app.sock", "velun-app");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->starts_with("velun-app-")) << *bare;

  // A trailing slash on TMPDIR is not doubled.
  m_env.set("TMPDIR", "/t/");
  EXPECT_TRUE(socket_path("app.sock", "velun-app")->starts_with("/t/velun-app-"));

  // An unset TMPDIR falls back to /tmp.
  m_env.unset("TMPDIR");
  EXPECT_TRUE(socket_path("app.sock", "velun-app")->starts_with("/tmp/velun-app-"));
}

}  // namespace
}  // namespace velun
