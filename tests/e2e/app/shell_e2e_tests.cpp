// velun itself under Xvfb: start-up, second starts, windows kept alive without a last window, and
// the New Window shortcut.
#include "velun_e2e.hpp"

namespace velun::e2e {
namespace {

using namespace std::chrono_literals;
using ShellE2eTest = VelunE2eTest;

TEST_F(ShellE2eTest, FirstStartShowsTheStartPageThenTheWelcomePage) {
  // The tool's status waits for a gate file, so the start page stays until the test opens it.
  const std::string gate = hold_server_until_gate();

  auto& velun = start_velun();
  ASSERT_TRUE(wait_for([&] { return velun.windows().size() == 1; })) << "window-1 never showed";
  auto window = velun.windows().front();
  EXPECT_EQ(run({"xdotool", "getwindowname", window}), "velun\n");
  // "Starting velun…" in the middle of an otherwise plain page.
  EXPECT_TRUE(wait_for([&] { return colours_in_the_middle(window) > 1; }, 60s))
      << "the start page shows nothing";
  EXPECT_TRUE(loads_of("/welcome").empty());

  ASSERT_TRUE(os::write_file(gate, ""));
  ASSERT_TRUE(wait_for([&] { return !loads_of("/welcome").empty(); })) << reports().dump();
  // Let any further navigation settle, then check that only one page went to /welcome.
  std::this_thread::sleep_for(2s);
  auto welcome = loads_of("/welcome");
  ASSERT_EQ(welcome.size(), 1u) << reports().dump();
  const auto& detail = welcome.front()["detail"];
  EXPECT_NE(detail.value("userAgent", "").find("velun-app/0.7.1"), std::string::npos);
  EXPECT_TRUE(detail.value("tabViews", false));
  EXPECT_TRUE(detail.value("bridge", false));
  EXPECT_TRUE(os::exists(os::join_path(home, "app-started")));
  EXPECT_TRUE(wait_for([&] {
    return run({"xdotool", "getwindowname", window}) == "Welcome to velun\n";
  }));
  EXPECT_TRUE(velun.running());
}

TEST_F(ShellE2eTest, SecondStartWithoutHomeHandsOverAndEnds) {
  ::unsetenv("VELUN_HOME");
  home = os::join_path(::getenv("HOME"), ".config/velun");
  auto& first = start_velun();
  ASSERT_TRUE(wait_for([&] { return first.windows().size() == 1; }));

  // Closing the last window leaves the program running without windows.
  press(first.windows().front(), "ctrl+shift+w");
  ASSERT_TRUE(wait_for([&] { return first.windows().empty(); })) << "Ctrl+Shift+W closed nothing";
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(first.running());

  auto& second = start_velun();
  ASSERT_TRUE(wait_for([&] { return !second.running(); }, 60s)) << "the second start kept running";
  ASSERT_TRUE(second.exit_status());
  EXPECT_EQ(second.exit_status()->code, 0);
  EXPECT_TRUE(wait_for([&] { return first.windows().size() == 1; }))
      << "the first did not open a window";
  EXPECT_TRUE(first.running());
}

TEST_F(ShellE2eTest, WithHomeSetTwoInstancesRun) {
  auto& first = start_velun();
  ASSERT_TRUE(wait_for([&] { return first.windows().size() == 1; }));
  auto& second = start_velun();
  ASSERT_TRUE(wait_for([&] { return second.windows().size() == 1; }))
      << "the second start opened no window";
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(second.running());
}

TEST_F(ShellE2eTest, NewWindowShortcutOpensAWindow) {
  auto& velun = start_velun();
  ASSERT_TRUE(wait_for([&] { return velun.windows().size() == 1; }));
  press(velun.windows().front(), "ctrl+shift+n");
  EXPECT_TRUE(wait_for([&] { return velun.windows().size() == 2; }))
      << "Ctrl+Shift+N opened no window";
}

}  // namespace
}  // namespace velun::e2e
