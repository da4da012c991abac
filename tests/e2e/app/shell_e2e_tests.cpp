// velun itself under Xvfb: start-up, second starts, quitting on SIGTERM, windows kept alive without
// a last window, the New Window shortcut, and links the windows hand to the system's opener.
#include <sys/stat.h>

#include "recording_opener.hpp"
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
  // A window opened next loads the base address: the start pages were all visited before.
  press(window, "ctrl+shift+n");
  ASSERT_TRUE(wait_for([&] { return !loads_of("/").empty(); })) << reports().dump();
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
  // The hand-over below shows that it ran on: only a running first start can take it.

  auto& second = start_velun();
  ASSERT_TRUE(wait_for([&] { return !second.running(); }, 60s)) << "the second start kept running";
  ASSERT_TRUE(second.exit_status());
  EXPECT_EQ(second.exit_status()->code, 0);
  EXPECT_TRUE(wait_for([&] { return first.windows().size() == 1; }))
      << "the first did not open a window";
  EXPECT_TRUE(first.running());
  // A server page shows in the end, also when the server answered while the hand-over's window
  // was being made.
  EXPECT_TRUE(wait_for([&] { return !reports().empty(); })) << "no window left the start page";
}

TEST_F(ShellE2eTest, SigtermQuitsThroughTheProgramsOwnExit) {
  auto& velun = start_velun();
  ASSERT_TRUE(wait_for([&] { return velun.windows().size() == 1; }));
  // The control socket's file is removed by the program's exit, which a plain death skips.
  const std::string socket = os::join_path(home, "app.sock");
  ASSERT_TRUE(wait_for([&] { return os::exists(socket); }, 60s)) << "no control socket";

  ASSERT_EQ(::kill(velun.pid(), SIGTERM), 0);
  ASSERT_TRUE(wait_for([&] { return !velun.running(); }, 60s)) << "SIGTERM did not end velun";
  ASSERT_TRUE(velun.exit_status());
  EXPECT_EQ(velun.exit_status()->code, 0);
  EXPECT_FALSE(velun.exit_status()->signal);
  EXPECT_FALSE(os::exists(socket)) << "the exit left the control socket behind";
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

TEST_F(ShellE2eTest, WebsiteDataStaysInTheFoldersNamedForTheProduct) {
  start_with_server();
  // run-xvfb.sh gives each test its own data and cache folders.
  const char* data = ::getenv("XDG_DATA_HOME");
  const char* cache = ::getenv("XDG_CACHE_HOME");
  ASSERT_TRUE(data && cache) << "run-xvfb.sh gives each test a data and a cache folder";
  EXPECT_TRUE(wait_for([&] { return os::exists(os::join_path(data, "velun/storage")); }, 30s));
  EXPECT_TRUE(os::exists(os::join_path(cache, "velun")));
  // The application id names the desktop's files, not these folders.
  EXPECT_FALSE(os::exists(os::join_path(data, VELUN_APP_ID)));
  EXPECT_FALSE(os::exists(os::join_path(cache, VELUN_APP_ID)));
}

// Puts a recording "xdg-open" first on the program's PATH.
class OpenerE2eTest : public VelunE2eTest {
 protected:
  void SetUp() override {
    VelunE2eTest::SetUp();
    if (HasFatalFailure()) return;
    m_opener.emplace(work());
    ASSERT_TRUE(m_opener->ready());
  }
  void TearDown() override {
    m_opener.reset();
    VelunE2eTest::TearDown();
  }
  // Every start so far, one entry each: its arguments.
  std::vector<std::string> opened() const { return m_opener->opened(); }
  void forget_opened() const { m_opener->forget(); }
  bool opener_running() const { return m_opener->running(); }

 private:
  std::optional<RecordingOpener> m_opener;
};

TEST_F(OpenerE2eTest, ClickedLinksOfOtherSchemesGoToTheOpenerAndThePageStays) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  // Clicked after a link that must not open: its start shows the first click was acted on.
  const std::string sentinel = "file:///tmp/velun%20sentinel.txt";
  struct Case {
    const char* href;
    const char* how;  // "click": the user clicks it; "script": the page clicks it itself
    bool cancelled;   // the page cancels the click
    bool opens;
  };
  const Case cases[] = {
      {"file:///tmp/velun%20notes.txt", "click", false, true},
      {"file:///etc/hostname", "click", true, false},
      // A page cannot open local files without the user: only a real click counts.
      {"file:///etc/passwd", "script", false, false},
      {"mailto:someone@example.com", "click", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + c.href + (c.cancelled ? " cancelled" : ""));
    const std::string address = base + "/test/link?href=" + query_value(c.href) +
                                (c.cancelled ? "&cancel=1" : "") +
                                (std::string(c.how) == "script" ? "&auto=1" : "") +
                                (c.opens ? "" : "&then=" + query_value(sentinel));
    const auto loads = loads_of("/test/link").size();
    const auto count = [&](const char* event) {
      std::size_t found = 0;
      for (const auto& report : reports())
        if (report.value("event", "") == event && report.value("href", "") == address) ++found;
      return found;
    };
    const auto clicks = [&] { return count("link-click"); };
    const auto window = open_through_control(velun(), address);
    ASSERT_FALSE(window.empty()) << "no window opened";
    ASSERT_TRUE(wait_for([&] { return loads_of("/test/link").size() == loads + 1; }, 30s));
    if (std::string(c.how) == "click") {
      ASSERT_TRUE(click_view(window));
    }
    ASSERT_TRUE(wait_for([&] { return clicks() == 1; }, 30s)) << reports().dump();
    if (c.opens) {
      EXPECT_TRUE(wait_for([&] { return opened().size() == 1; }, 30s)) << "the opener never ran";
      EXPECT_EQ(opened(), std::vector<std::string>{c.href});
    } else {
      ASSERT_TRUE(wait_for([&] { return count("link-then") == 1; }, 30s)) << reports().dump();
      ASSERT_TRUE(click_view(window));
      ASSERT_TRUE(wait_for([&] { return !opened().empty() && !opener_running(); }, 30s))
          << "the link clicked next never reached the opener";
      EXPECT_EQ(opened(), std::vector<std::string>{sentinel}) << "the opener ran";
    }
    // The page stayed: nothing else loaded in its window.
    EXPECT_EQ(loads_of("/test/link").size(), loads + 1);
    EXPECT_EQ(window_name(window), "Link");
    forget_opened();
  }
}

}  // namespace
}  // namespace velun::e2e
