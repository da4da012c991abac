// velun itself under Xvfb (run-xvfb.sh gives each test its own display, session bus and HOME),
// with the stand-in tool and server. The pages of the stand-in server report what they saw.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/fs.hpp"
#include "os/process.hpp"

namespace velun::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Waits for a condition that the program reaches on its own; false when it never does.
bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit = 90s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

os::SpawnOptions spawn_options(std::vector<std::string> argv) {
  os::SpawnOptions options;
  options.argv = std::move(argv);
  return options;
}

std::string run(const std::vector<std::string>& argv) {
  auto output = os::run_and_collect(spawn_options(argv));
  return output ? output->out : std::string();
}

// One velun process with its output in a log file.
class VelunProcess {
 public:
  explicit VelunProcess(const std::string& log) {
    auto child = os::spawn(
        spawn_options({"/bin/sh", "-c", "exec \"$0\" >>\"$1\" 2>&1", VELUN_APP_PATH, log}));
    if (child) m_child.emplace(std::move(*child));
  }
  VelunProcess(const VelunProcess&) = delete;
  VelunProcess& operator=(const VelunProcess&) = delete;
  ~VelunProcess() {
    if (m_child && running()) {
      (void)m_child->kill();
      (void)m_child->wait();
    }
  }
  [[nodiscard]] bool started() const { return m_child.has_value(); }
  [[nodiscard]] pid_t pid() const { return m_child ? m_child->pid() : -1; }
  bool running() {
    if (!m_child) return false;
    auto status = m_child->try_wait();
    if (status && *status) m_exit = **status;
    return status && !*status;
  }
  [[nodiscard]] std::optional<os::ExitStatus> exit_status() const { return m_exit; }
  // The visible top-level windows of this process.
  std::vector<std::string> windows() {
    auto out =
        run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid()), "--name", "."});
    std::vector<std::string> ids;
    std::string line;
    for (char c : out) {
      if (c != '\n') {
        line += c;
      } else if (!line.empty()) {
        ids.push_back(std::exchange(line, {}));
      }
    }
    return ids;
  }

 private:
  std::optional<os::Child> m_child;
  std::optional<os::ExitStatus> m_exit;
};

class ShellE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run through run-xvfb.sh)";
    m_work =
        (std::filesystem::temp_directory_path() / ("velun-shell-e2e-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(m_work);
    home = os::join_path(m_work, "home");
    ::setenv("VELUN_HOME", home.c_str(), 1);
    ::setenv("VELUN_APP_OTHER_CLI", VELUN_STAND_IN_PATH, 1);
    ::unsetenv("VELUN_APP_BEHIND");
    ::unsetenv("VELUN_TAB_VIEWS");
  }

  void TearDown() override {
    // A status call of the tool may still be starting the server; once a server page has
    // reported, the server is up and the stop below reaches it.
    if (!m_processes.empty()) (void)wait_for([&] { return !reports().empty(); });
    m_processes.clear();
    // The stand-in server outlives the program by design: stop it here.
    if (!home.empty()) {
      ::setenv("VELUN_HOME", home.c_str(), 1);
      (void)run({VELUN_STAND_IN_PATH, "server", "stop"});
    }
    if (!HasFailure()) {
      std::error_code ignored;
      std::filesystem::remove_all(m_work, ignored);
    } else if (!m_work.empty()) {
      auto log = os::read_file(os::join_path(m_work, "velun.log"));
      if (log) std::cerr << "velun's output:\n" << *log;
    }
  }

  VelunProcess& start_velun() {
    m_processes.push_back(std::make_unique<VelunProcess>(os::join_path(m_work, "velun.log")));
    EXPECT_TRUE(m_processes.back()->started());
    return *m_processes.back();
  }

  // What the stand-in server's pages reported, or an empty array while it is not up.
  Json reports() {
    auto state = os::read_file(os::join_path(home, "standin-server.json"));
    if (!state) return Json::array();
    auto parsed = Json::parse(*state, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("port")) return Json::array();
    auto text = run({"curl", "-s", "--max-time", "5",
                     "http://127.0.0.1:" + parsed["port"].dump() + "/reports"});
    auto list = Json::parse(text, nullptr, false);
    return list.is_array() ? list : Json::array();
  }
  // The page loads reported for this path.
  std::vector<Json> loads_of(const std::string& path) {
    std::vector<Json> found;
    for (const auto& report : reports()) {
      if (report.value("event", "") != "load" || !report.contains("href")) continue;
      auto href = report["href"].get<std::string>();
      auto start = href.find('/', href.find("//") + 2);
      auto end = href.find_first_of("?#", start);
      if (start != std::string::npos && href.substr(start, end - start) == path)
        found.push_back(report);
    }
    return found;
  }

  static void press(const std::string& window, const std::string& keys) {
    (void)run({"xdotool", "windowfocus", "--sync", window});
    (void)run({"xdotool", "key", "--clearmodifiers", keys});
  }

  [[nodiscard]] const std::string& work() const { return m_work; }
  std::string home;

 private:
  std::string m_work;
  std::vector<std::unique_ptr<VelunProcess>> m_processes;
};

// The number of colours in the middle of a window, where the start page writes its state.
int colours_in_the_middle(const std::string& window) {
  auto out = run({"import", "-window", window, "-gravity", "center", "-crop", "320x60+0+0",
                  "+repage", "-format", "%k", "info:"});
  return out.empty() ? 0 : std::stoi(out);
}

TEST_F(ShellE2eTest, FirstStartShowsTheStartPageThenTheWelcomePage) {
  // The tool's status waits for a gate file, so the start page stays until the test opens it.
  const std::string gate = os::join_path(work(), "gate");
  const std::string tool = os::join_path(work(), "gated-velun");
  ASSERT_TRUE(os::write_file(tool,
                             "#!/bin/sh\n"
                             "if [ \"$1\" = --json ]; then while [ ! -e '" +
                                 gate +
                                 "' ]; do sleep 0.1; done; fi\n"
                                 "exec '" VELUN_STAND_IN_PATH "' \"$@\"\n"));
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  ::setenv("VELUN_APP_OTHER_CLI", tool.c_str(), 1);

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
