// The fixture of the end-to-end tests of velun itself under Xvfb (run-xvfb.sh gives each test its
// own display, session bus and HOME), with the stand-in tool and server, whose pages report what
// they saw. Each test binary defines VELUN_APP_PATH and VELUN_STAND_IN_PATH (velun_app_e2e_test).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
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

// The window ids xdotool printed, one a line.
inline std::vector<std::string> window_ids(const std::string& out) {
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

// The windows an xdotool search finds. When a window goes away while xdotool looks at it, xdotool
// stops with BadWindow and prints nothing, not even the windows that stayed: that is no answer,
// and the search is made again.
inline std::vector<std::string> search_windows(const std::vector<std::string>& criteria) {
  std::vector<std::string> argv{"xdotool", "search"};
  argv.insert(argv.end(), criteria.begin(), criteria.end());
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto output = os::run_and_collect(spawn_options(argv));
    if (!output) return {};
    if (output->err.find("X Error") == std::string::npos) return window_ids(output->out);
  }
  ADD_FAILURE() << "xdotool search kept failing: the windows never held still";
  return {};
}

// The visible windows of the whole display with exactly this title.
inline std::vector<std::string> windows_named(const std::string& title) {
  return search_windows({"--onlyvisible", "--name", "^" + title + "$"});
}

// The stand-in server's base address ("http://127.0.0.1:<port>"), or "" while it is not up.
inline std::string server_base(const std::string& home) {
  auto state = os::read_file(os::join_path(home, "standin-server.json"));
  if (!state) return {};
  auto parsed = Json::parse(*state, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("port")) return {};
  return "http://127.0.0.1:" + parsed["port"].dump();
}

// One velun process with its output in a log file.
class VelunProcess {
 public:
  // `before_exec`: shell commands run before the program replaces the shell ("ulimit -n 64; ").
  explicit VelunProcess(const std::string& log, const std::string& before_exec = {}) {
    auto child = os::spawn(spawn_options(
        {"/bin/sh", "-c", before_exec + "exec \"$0\" >>\"$1\" 2>&1", VELUN_APP_PATH, log}));
    if (child) m_child.emplace(std::move(*child));
  }
  VelunProcess(const VelunProcess&) = delete;
  VelunProcess& operator=(const VelunProcess&) = delete;
  // Ends the program as the desktop does, with SIGTERM, so that it quits through its own exit
  // (and a sanitizer build checks it for leaks there); SIGKILL only when it hangs.
  ~VelunProcess() {
    if (!m_child || !running()) return;
    ::kill(m_child->pid(), SIGTERM);
    const bool ended = wait_for([&] { return !running(); }, kQuitLimit);
    if (!ended) {
      (void)m_child->kill();
      (void)m_child->wait();
    }
    EXPECT_TRUE(ended) << "velun did not quit on SIGTERM";
    // SIGTERM itself ends it when it comes before the program handles it, early in its start.
    if (m_exit && m_exit->signal) {
      EXPECT_EQ(*m_exit->signal, SIGTERM) << "velun died quitting";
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
    return search_windows({"--onlyvisible", "--pid", std::to_string(pid()), "--name", "."});
  }

 private:
  // Long enough for the leak check of a sanitizer build on a loaded machine.
  static constexpr std::chrono::seconds kQuitLimit{60};
  std::optional<os::Child> m_child;
  std::optional<os::ExitStatus> m_exit;
};

class VelunE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getenv("DISPLAY"), nullptr)
        << "no X display: these tests run through run-xvfb.sh, which starts one";
    // A folder of its own: a process id is reused, and a failed run's folder is kept.
    std::string pattern = (std::filesystem::temp_directory_path() / "velun-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_work = pattern;
    home = os::join_path(m_work, "home");
    ::setenv("VELUN_HOME", home.c_str(), 1);
    ::setenv("VELUN_APP_OTHER_CLI", VELUN_STAND_IN_PATH, 1);
    ::unsetenv("VELUN_APP_BEHIND");
    ::unsetenv("VELUN_TAB_VIEWS");
  }

  void TearDown() override {
    // A status call of the tool may still be starting the server; once a server page has
    // reported, the server is up and the stop below reaches it. A program that has already quit
    // shows no more pages: its status calls ended with it, and the stop waits for a start they
    // left under way.
    (void)wait_for([&] {
      return std::none_of(m_processes.begin(), m_processes.end(),
                          [](const auto& process) { return process->running(); }) ||
             !reports().empty();
    });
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

  // Starts velun and waits until the server has answered (its first page, "/welcome", loaded);
  // the server's base address. velun() is that process.
  std::string start_with_server(const std::string& before_exec = {}) {
    m_velun = &start_velun(before_exec);
    EXPECT_TRUE(wait_for([&] { return !loads_of("/welcome").empty(); })) << reports().dump();
    return server_base(home);
  }
  VelunProcess& velun() { return *m_velun; }

  VelunProcess& start_velun(const std::string& before_exec = {}) {
    m_processes.push_back(
        std::make_unique<VelunProcess>(os::join_path(m_work, "velun.log"), before_exec));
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

  // Points velun at a tool whose status query waits until the returned gate file exists, so the
  // server has not answered (and start pages stay) until the test creates that file.
  std::string hold_server_until_gate() {
    const std::string gate = os::join_path(m_work, "gate");
    const std::string tool = os::join_path(m_work, "gated-velun");
    EXPECT_TRUE(os::write_file(tool,
                               "#!/bin/sh\n"
                               "if [ \"$1\" = --json ]; then while [ ! -e '" +
                                   gate +
                                   "' ]; do sleep 0.1; done; fi\n"
                                   "exec '" VELUN_STAND_IN_PATH "' \"$@\"\n"));
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    ::setenv("VELUN_APP_OTHER_CLI", tool.c_str(), 1);
    return gate;
  }
  std::string home;

 private:
  std::string m_work;
  std::vector<std::unique_ptr<VelunProcess>> m_processes;
  VelunProcess* m_velun = nullptr;
};

// The number of colours in the middle of a window, where the start page writes its state.
inline int colours_in_the_middle(const std::string& window) {
  auto out = run({"import", "-window", window, "-gravity", "center", "-crop", "320x60+0+0",
                  "+repage", "-format", "%k", "info:"});
  return out.empty() ? 0 : std::stoi(out);
}

// Sends one line to the running program's control socket; its reply without the line end.
inline std::string control(const Json& line) {
  auto reply = run({VELUN_STAND_IN_PATH, "control", line.dump()});
  while (!reply.empty() && reply.back() == '\n') reply.pop_back();
  return reply;
}

// Percent-encodes everything but unreserved characters, for a query value.
inline std::string query_value(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A stand-in page that invokes one page command after `delay_ms` and reports the outcome.
inline std::string invoke_page(const std::string& base, const std::string& cmd, const Json& args,
                               int delay_ms = 0, const std::string& title = {}) {
  std::string address = base + "/test/invoke?cmd=" + query_value(cmd) +
                        "&args=" + query_value(args.dump()) + "&delay=" + std::to_string(delay_ms);
  if (!title.empty()) address += "&title=" + query_value(title);
  return address;
}

// The title of an X window, without the line end.
inline std::string window_name(const std::string& window) {
  auto name = run({"xdotool", "getwindowname", window});
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The size of an X window in pixels; zeros when it cannot be read.
struct WindowSize {
  int width = 0;
  int height = 0;
};
inline WindowSize window_size(const std::string& window) {
  WindowSize size;
  std::istringstream lines(run({"xdotool", "getwindowgeometry", "--shell", window}));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("WIDTH=")) size.width = std::atoi(line.c_str() + 6);
    if (line.starts_with("HEIGHT=")) size.height = std::atoi(line.c_str() + 7);
  }
  return size;
}

// Focuses the window and puts the pointer in its middle, which is always on the web view (the
// view fills the window below the menu bar, whatever the window's size and the fonts): a page
// that a test clicks lays its target over the whole view. False when the window's size cannot
// be read.
inline bool point_at_view(const std::string& window) {
  const WindowSize size = window_size(window);
  if (size.width <= 0 || size.height <= 0) return false;
  (void)run({"xdotool", "windowfocus", "--sync", window});
  (void)run({"xdotool", "mousemove", "--window", window, std::to_string(size.width / 2),
             std::to_string(size.height / 2)});
  return true;
}

// One click of the user's on the window's web view (see point_at_view).
inline bool click_view(const std::string& window) {
  if (!point_at_view(window)) return false;
  (void)run({"xdotool", "click", "1"});
  return true;
}

// Clicks the middle of a rectangle that a page of the window reported in its own CSS pixels
// ({left, top, width, height, viewWidth, viewHeight, scale}), wherever the page's text put it.
// The web view fills the window below the menu bar: it ends at the window's bottom right.
inline bool click_reported_rectangle(const std::string& window, const Json& place) {
  const WindowSize size = window_size(window);
  const double scale = place.value("scale", 1.0);
  if (size.width <= 0 || size.height <= 0 || scale <= 0) return false;
  const double left = size.width - place.value("viewWidth", 0.0) * scale;
  const double top = size.height - place.value("viewHeight", 0.0) * scale;
  const double x = left + (place.value("left", 0.0) + place.value("width", 0.0) / 2) * scale;
  const double y = top + (place.value("top", 0.0) + place.value("height", 0.0) / 2) * scale;
  (void)run({"xdotool", "windowfocus", "--sync", window});
  (void)run({"xdotool", "mousemove", "--window", window, std::to_string(std::lround(x)),
             std::to_string(std::lround(y)), "click", "1"});
  return true;
}

// Opens a window at `address` through the control socket; the new window's id, or "" when the
// socket refused or no window showed.
inline std::string open_through_control(VelunProcess& velun, const std::string& address) {
  auto before = velun.windows();
  if (control(Json{{"open", address}}) != R"({"ok":true})") return {};
  std::string opened;
  (void)wait_for(
      [&] {
        for (const auto& window : velun.windows()) {
          if (std::find(before.begin(), before.end(), window) == before.end()) opened = window;
        }
        return !opened.empty();
      },
      60s);
  return opened;
}

// Records the signals of one interface on the test's session bus while it lives.
class BusWatch {
 public:
  BusWatch(const std::string& interface, const std::string& log) : m_log(log) {
    auto child =
        os::spawn(spawn_options({"/bin/sh", "-c", "exec dbus-monitor --session \"$0\" >\"$1\" 2>&1",
                                 "type='signal',interface='" + interface + "'", log}));
    if (child) m_child.emplace(std::move(*child));
  }
  BusWatch(const BusWatch&) = delete;
  BusWatch& operator=(const BusWatch&) = delete;
  ~BusWatch() {
    if (m_child) {
      (void)m_child->kill();
      (void)m_child->wait();
    }
  }
  [[nodiscard]] bool started() const { return m_child.has_value(); }
  [[nodiscard]] std::string text() const { return os::read_file(m_log).value_or(""); }

 private:
  std::string m_log;
  std::optional<os::Child> m_child;
};

}  // namespace velun::e2e
