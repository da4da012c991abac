// The fixture of the end-to-end tests of velun itself under Xvfb (run-xvfb.sh gives each test its
// own display, session bus and HOME), with the stand-in tool and server, whose pages report what
// they saw. Each test binary defines VELUN_APP_PATH and VELUN_STAND_IN_PATH (velun_app_e2e_test).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/fs.hpp"
#include "os/process.hpp"

namespace velun::e2e {


using Json = nlohmann::json;
using namespace std::chrono_literals;

// Waits for a condition that the program reaches on its own; false when it never does.
inline bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit = 90s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

inline os::SpawnOptions spawn_options(std::vector<std::string> argv) {
  os::SpawnOptions options;
  options.argv = std::move(argv);
  return options;
}

inline std::string run(const std::vector<std::string>& argv) {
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

class VelunE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run through run-xvfb.sh)";
    m_work =
        (std::filesystem::temp_directory_path() / ("velun-e2e-" + std::to_string(::getpid())))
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
inline int colours_in_the_middle(const std::string& window) {
  auto out = run({"import", "-window", window, "-gravity", "center", "-crop", "320x60+0+0",
                  "+repage", "-format", "%k", "info:"});
  return out.empty() ? 0 : std::stoi(out);
}

}  // namespace velun::e2e
