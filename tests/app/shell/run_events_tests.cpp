/*
 * Drives the shell's run-event handler, its second-instance handler and the server-outcome step
 * against the in-memory backend through the ShellTest fixture. The tests check the control socket
 * file on exit, which exit requests are prevented, reopening after the last window closes,
 * behind-mode handling of the ready event, and which window a second instance raises. Most tests
 * call a handler directly and then drain the mock so that posted main-thread work runs before the
 * expectations. The last test races a worker-thread hand-over against a server answer applied on
 * the main thread.
 */
#include <atomic>
#include <thread>

#include "common/home.hpp"
#include "os/fs.hpp"
#include "shell_fixture.hpp"

namespace velun::testing {
namespace {

using RunEventsTest = ShellTest;

TEST_F(RunEventsTest, ExitRemovesTheControlSocketFile) {
  // The test creates the file and its folder itself, so the file can only be gone afterwards
  // because the exit event removed it.
  auto path = socket_path("app.sock", "velun-app");
  ASSERT_TRUE(path);
  ASSERT_TRUE(os::create_folders(*os::parent_folder(*path)));
  ASSERT_TRUE(os::write_file(*path, ""));
  fw::RunEvent exit = fw::ExitEvent{};
  handle_run_event(app, exit);
  EXPECT_FALSE(os::exists(*path));
  handle_run_event(app, exit);  // a missing file is no error
}

TEST_F(RunEventsTest, ExitRequestWithoutCodeIsRefused) {
  // An exit request with no code is marked prevented, so the app keeps running. One that carries a
  // code, here the largest int value, is left unprevented.
  fw::RunEvent last_window = fw::ExitRequested(std::nullopt);
  handle_run_event(app, last_window);
  EXPECT_TRUE(std::get<fw::ExitRequested>(last_window).prevented());
  fw::RunEvent restart = fw::ExitRequested(2147483647);
  handle_run_event(app, restart);
  EXPECT_FALSE(std::get<fw::ExitRequested>(restart).prevented());
}

TEST_F(RunEventsTest, ClosingTheLastWindowKeepsRunning) {
  auto window = open_window();
  mock->close_window_by_user(window);
  // The user close is queued, so drain runs it before the checks. Afterwards no window is left and
  // no exit code was recorded.
  mock->drain();
  EXPECT_TRUE(mock->window_labels().empty());
  EXPECT_FALSE(mock->exit_code());
  // A reopen that reports no visible window opens a new one. Its label, window-2, shows that the
  // window counter kept counting past the closed window-1.
  mock->reopen(false);
  mock->drain();
  EXPECT_EQ(mock->window_labels(), std::vector<std::string>{"window-2"});
}

TEST_F(RunEventsTest, ReopenWithAVisibleWindowOpensNothing) {
  open_window();
  // Passing true reports a window as already visible, so the count stays at one.
  mock->reopen(true);
  mock->drain();
  EXPECT_EQ(mock->window_labels().size(), 1u);
}

TEST_F(RunEventsTest, ReadyInBehindModeOrdersEveryWindowFront) {
  auto one = open_window();
  auto two = open_window();
  // The requests from opening the windows are cleared, so the empty check below sees only what the
  // ready event caused.
  mock->clear_requests();
  fw::RunEvent ready = fw::ReadyEvent{};
  handle_run_event(app, ready);
  EXPECT_NE(mock->activation_policy(), fw::ActivationPolicy::Accessory);
  EXPECT_TRUE(mock->requests().empty());

  // With VELUN_APP_BEHIND set, the same ready event switches to accessory activation and sends one
  // OrderFront to each open window.
  env.set("VELUN_APP_BEHIND", "yes");
  handle_run_event(app, ready);
  EXPECT_EQ(mock->activation_policy(), fw::ActivationPolicy::Accessory);
  EXPECT_EQ(mock->requests_of(one), std::vector<std::string>{"OrderFront"});
  EXPECT_EQ(mock->requests_of(two), std::vector<std::string>{"OrderFront"});
}

TEST_F(RunEventsTest, SecondInstanceRaisesTheTargetWindow) {
  auto window = open_window();
  mock->clear_requests();
  // The raise is posted rather than done inline, so drain must run before the requests are
  // compared in the order Unminimize, Show, Focus.
  on_second_instance(app, {"velun-app", "--x"}, "/tmp");
  mock->drain();
  EXPECT_EQ(mock->requests_of(window), (std::vector<std::string>{"Unminimize", "Show", "Focus"}));
}

// The hand-over comes on a worker thread. The server's answer, applied on the main thread as soon
// as the hand-over's window exists, must still reach that window's start page.
TEST_F(RunEventsTest, ServerAnswerAsTheSecondInstancesWindowOpensReachesIt) {
  std::atomic<bool> handed_over = false;
  std::thread instance([&] {
    on_second_instance(app, {"velun-app"}, "/tmp");
    handed_over = true;
  });
  // Pumping the main queue until the hand-over's window exists applies the answer right after that
  // window opens, possibly before the worker's call has returned.
  ASSERT_TRUE(mock->drain_until([&] { return !mock->window_labels().empty(); }));
  apply_server_outcome(app, ServerAddresses{*url::Url::parse("http://127.0.0.1:4000/"), {}});
  // The worker is joined only once its flag is seen, and a final drain runs anything it left
  // queued.
  ASSERT_TRUE(mock->drain_until([&] { return handed_over.load(); }));
  instance.join();
  mock->drain();

  ASSERT_EQ(mock->window_labels().size(), 1u);
  auto views = views_of(mock->window_labels().front());
  ASSERT_EQ(views.size(), 1u);
  // No marker file exists in the fresh home folder, so this is a first start and the one start
  // page is expected at the base's /welcome page.
  EXPECT_EQ(mock->webview(views.front())->url, "http://127.0.0.1:4000/welcome")
      << "the window stayed on the start page";
}

}  // namespace
}  // namespace velun::testing
