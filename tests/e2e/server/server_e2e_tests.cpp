// velun itself under Xvfb on the server road: a failing tool shown in the start page and "Try
// again", the server's key handed only to the server's own pages, and window.open of a server page.
#include <cctype>
#include <cstdio>
#include <sstream>

#include "velun_e2e.hpp"

namespace velun::e2e {
namespace {

using namespace std::chrono_literals;

// True when the window shows any clearly red pixel (the start page writes failures in red).
bool shows_red(const std::string& window) {
  std::istringstream histogram(
      run({"import", "-window", window, "-format", "%c", "-depth", "8", "histogram:info:"}));
  std::string line;
  while (std::getline(histogram, line)) {
    int r = 0, g = 0, b = 0;
    auto open = line.find('(');
    if (open == std::string::npos) continue;
    if (std::sscanf(line.c_str() + open, "(%d,%d,%d", &r, &g, &b) == 3 && r > 150 && g < 80 &&
        b < 80)
      return true;
  }
  return false;
}

class ServerE2eTest : public VelunE2eTest {
 protected:
  std::string log() {
    auto text = os::read_file(os::join_path(work(), "velun.log"));
    return text ? *text : std::string();
  }
  std::string port() {
    auto state = os::read_file(os::join_path(home, "standin-server.json"));
    auto parsed = state ? Json::parse(*state, nullptr, false) : Json();
    return parsed.is_object() && parsed.contains("port") ? parsed["port"].dump() : std::string();
  }
  std::string control(const Json& request) {
    return run({VELUN_STAND_IN_PATH, "control", request.dump()});
  }
  // The invoke results reported by pages whose address starts with prefix.
  std::vector<Json> results_from(const std::string& prefix) {
    std::vector<Json> found;
    for (const auto& report : reports())
      if (report.value("event", "") == "invoke-result" &&
          report.value("href", "").starts_with(prefix))
        found.push_back(report["detail"]);
    return found;
  }
  void start_and_wait_for_welcome() {
    ::setenv("VELUN_STANDIN_KEY", "the-test-key", 1);
    m_velun = &start_velun();
    ASSERT_TRUE(wait_for([&] { return !loads_of("/welcome").empty(); })) << reports().dump();
    ASSERT_FALSE(port().empty());
  }
  VelunProcess* m_velun = nullptr;
};

TEST_F(ServerE2eTest, FailingToolShowsItsFailureAndTryAgainReachesTheServer) {
  // The tool fails while the flag file exists, so the test can mend it without touching the
  // program's environment.
  const std::string flag = os::join_path(work(), "broken");
  const std::string tool = os::join_path(work(), "flaky-velun");
  ASSERT_TRUE(os::write_file(flag, ""));
  ASSERT_TRUE(
      os::write_file(tool,
                     "#!/bin/sh\n"
                     "if [ -e '" +
                         flag +
                         "' ]; then\n"
                         "  VELUN_STANDIN_FAIL='the tool is broken'; export VELUN_STANDIN_FAIL\n"
                         "fi\n"
                         "exec '" VELUN_STAND_IN_PATH "' \"$@\"\n"));
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  ::setenv("VELUN_APP_OTHER_CLI", tool.c_str(), 1);

  auto& velun = start_velun();
  ASSERT_TRUE(wait_for([&] { return velun.windows().size() == 1; })) << "window-1 never showed";
  const auto window = velun.windows().front();
  ASSERT_TRUE(wait_for([&] { return log().find("the tool is broken") != std::string::npos; }))
      << "the failure never reached standard error";
  EXPECT_NE(log().find("velun: " + tool + ": "), std::string::npos) << log();
  EXPECT_TRUE(wait_for([&] { return shows_red(window); }, 30s))
      << "the start page shows no failure in red";
  // The failed pass marks the first start all the same.
  EXPECT_TRUE(os::exists(os::join_path(home, "app-started")));
  EXPECT_TRUE(velun.running());

  std::filesystem::remove(flag);
  // A click in the page gives it the keyboard; the only focusable element is "Try again".
  const WindowSize size = window_size(window);
  ASSERT_GT(size.width, 0);
  (void)run({"xdotool", "mousemove", "--window", window, std::to_string(size.width / 2),
             std::to_string(size.height - 20), "click", "1"});
  press(window, "Tab");
  press(window, "Return");
  ASSERT_TRUE(wait_for([&] { return !loads_of("/").empty(); }, 60s))
      << "Try again never reached the server\n"
      << reports().dump();
  EXPECT_TRUE(loads_of("/welcome").empty()) << "a retry after a failed first pass went to /welcome";
  EXPECT_TRUE(wait_for([&] { return !shows_red(window); }, 30s));
}

TEST_F(ServerE2eTest, OnlyTheServersOwnPagesGetTheKey) {
  start_and_wait_for_welcome();
  const std::string base = "http://127.0.0.1:" + port();
  control({{"open", base + "/test/invoke?cmd=app_key"}});
  ASSERT_TRUE(wait_for([&] { return !results_from(base + "/test/invoke").empty(); }))
      << reports().dump();
  auto own = results_from(base + "/test/invoke").front();
  EXPECT_TRUE(own.value("ok", false)) << own.dump();
  EXPECT_EQ(own.value("value", Json()), "the-test-key");

  // The same server under "localhost": _self loads it in the same web view, without the rebase
  // that new windows get.
  const std::string other = "http://localhost:" + port();
  control({{"open", base + "/test/open?target=_self&url=" +
                        query_value(other + "/test/invoke?cmd=app_key")}});
  ASSERT_TRUE(wait_for([&] { return !results_from(other + "/test/invoke").empty(); }))
      << reports().dump();
  auto foreign = results_from(other + "/test/invoke").front();
  EXPECT_FALSE(foreign.value("ok", true)) << foreign.dump();
  EXPECT_NE(foreign.value("error", "").find("only the server's pages get the key"),
            std::string::npos)
      << foreign.dump();
}

TEST_F(ServerE2eTest, WindowOpenOfAServerPageStaysInTheSameWebView) {
  start_and_wait_for_welcome();
  const std::string base = "http://127.0.0.1:" + port();
  // A server page under "localhost" at the base's port belongs to the server too.
  control({{"open", base + "/test/open?url=" +
                        query_value("http://localhost:" + port() + "/d/opened?x=1#f")}});
  ASSERT_TRUE(wait_for([&] { return !loads_of("/test/open").empty(); })) << reports().dump();
  const auto windows = m_velun->windows().size();
  ASSERT_TRUE(wait_for([&] { return !loads_of("/d/opened").empty(); })) << reports().dump();
  EXPECT_EQ(loads_of("/d/opened").front().value("href", ""), base + "/d/opened?x=1#f");
  // A window opened through the tool afterwards maps after any that window.open made (one
  // connection to the X server, requests in order): once it shows, the count is settled.
  control({{"open", base + "/d/after"}});
  ASSERT_TRUE(wait_for([&] { return m_velun->windows().size() > windows; })) << reports().dump();
  EXPECT_EQ(m_velun->windows().size(), windows + 1) << "window.open made a window";
}

}  // namespace
}  // namespace velun::e2e
