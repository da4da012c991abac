/*
 * Tests how the login search path is recovered: cutting it out of shell output between markers,
 * and running $SHELL as a fake script to see which outputs, exit codes and hangs yield a path.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "server/locate.hpp"
#include "test_support.hpp"

namespace velun {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_script;

// Only the first two markers count, and a single marker yields everything after it. An empty
// result, between adjacent markers or after a lone marker, is no path. A byte that is not valid
// UTF-8 becomes U+FFFD.
TEST(ShellOutput, TextBetweenTheFirstTwoMarkers) {
  EXPECT_EQ(search_path_from_shell_output("hi\n__velun_path__/a:/b__velun_path__x__velun_path__"),
            "/a:/b");
  EXPECT_EQ(search_path_from_shell_output("__velun_path__/rest"), "/rest");
  EXPECT_EQ(search_path_from_shell_output("__velun_path____velun_path__/later"), std::nullopt);
  EXPECT_EQ(search_path_from_shell_output("__velun_path__"), std::nullopt);
  EXPECT_EQ(search_path_from_shell_output("/usr/bin"), std::nullopt);
  EXPECT_EQ(search_path_from_shell_output("__velun_path__/a\xff"
                                          "b__velun_path__"),
            "/a\xef\xbf\xbd"
            "b");
}

struct ShellCase {
  const char* name;
  const char* script;
  std::optional<std::string> expected;
};
void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.name; }

class LoginShell : public ::testing::TestWithParam<ShellCase> {};

TEST_P(LoginShell, YieldsTheSearchPath) {
  TempFolder folder;
  ScopedEnv env;
  env.set("SHELL", write_script(folder / "shell", GetParam().script));
  EXPECT_EQ(login_search_path(), GetParam().expected);
}

// The shell's exit status is ignored once the markers were printed. RunsThePathCommand exits
// unless called with -ilc, then evaluates the given command, so that command itself must print the
// marked PATH.
INSTANTIATE_TEST_SUITE_P(
    Scripts, LoginShell,
    ::testing::Values(
        ShellCase{"GreetingThenMarkers", "printf 'Welcome!\\n__velun_path__/a:/b__velun_path__'\n",
                  "/a:/b"},
        ShellCase{"OneMarker", "printf 'motd __velun_path__/only/one'\n", "/only/one"},
        ShellCase{"NoMarker", "printf '/usr/bin:/bin'\n", std::nullopt},
        ShellCase{"AdjacentMarkers", "printf '__velun_path____velun_path__'\n", std::nullopt},
        ShellCase{"FailingShellThatPrintedThePath",
                  "printf '__velun_path__/f__velun_path__'\nexit 3\n", "/f"},
        // The real path command, run as an interactive login shell would run it.
        ShellCase{"RunsThePathCommand",
                  "[ \"$1\" = -ilc ] || exit 1\nPATH='/p1::/p 2'\nexport PATH\neval \"$2\"\n",
                  "/p1::/p 2"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LoginShellStart, EmptyShellCannotStart) {
  ScopedEnv env;
  env.set("SHELL", "");
  EXPECT_EQ(login_search_path(), std::nullopt);
}

// Signal 0 fails with ESRCH only when no process exists; an unreaped zombie still accepts it, so
// this also checks reaping.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Slow by nature: the shell is given its full 5 s before it is killed.
TEST(LoginShellStart, HangingShellIsKilledAndReaped) {
  TempFolder folder;
  ScopedEnv env;
  // The shell records its pid, and exec keeps that pid while sleeping past the time limit.
  env.set("SHELL",
          write_script(folder / "shell", "echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 30\n"));
  EXPECT_EQ(login_search_path(), std::nullopt);
  const pid_t pid = std::stoi(testing::read_text(folder / "pid"));
  EXPECT_TRUE(process_gone(pid)) << "the shell was left running or unreaped";
}

TEST(LoginShellStart, OutputHeldOpenByALeftoverProcessIsGivenUp) {
  TempFolder folder;
  ScopedEnv env;
  // The background sleep inherits the shell's output, which stays open after the shell exits, so
  // the printed markers are not used.
  env.set("SHELL",
          write_script(folder / "shell", "sleep 30 &\nprintf '__velun_path__/x__velun_path__'\n"));
  EXPECT_EQ(login_search_path(), std::nullopt);
}

}  // namespace
}  // namespace velun
