// A recording "xdg-open" first on the program's PATH while it lives: each start appends its
// arguments to a log as one line.
#pragma once

#include <sys/stat.h>

#include "velun_e2e.hpp"

namespace velun::e2e {

class RecordingOpener {
 public:
  explicit RecordingOpener(const std::string& work)
      : m_bin(os::join_path(work, "bin")),
        m_opener(os::join_path(m_bin, "xdg-open")),
        m_log(os::join_path(work, "opened.log")) {
    const char* path = ::getenv("PATH");
    m_path = path ? path : "/usr/bin:/bin";
    m_ready = os::create_folders(m_bin).has_value() &&
              os::write_file(m_opener, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + m_log + "'\n")
                  .has_value() &&
              ::chmod(m_opener.c_str(), 0755) == 0;
    ::setenv("PATH", (m_bin + ":" + m_path).c_str(), 1);
  }
  RecordingOpener(const RecordingOpener&) = delete;
  RecordingOpener& operator=(const RecordingOpener&) = delete;
  ~RecordingOpener() { ::setenv("PATH", m_path.c_str(), 1); }

  [[nodiscard]] bool ready() const { return m_ready; }
  // Every start so far, one entry each.
  [[nodiscard]] std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::string line;
    for (char c : os::read_file(m_log).value_or("")) {
      if (c != '\n') {
        line += c;
      } else {
        lines.push_back(std::exchange(line, {}));
      }
    }
    return lines;
  }
  void forget() const { std::filesystem::remove(m_log); }
  // Whether a start is still running. The program's starts are sequential (it waits for each
  // exec), so once none runs, every earlier start has logged.
  [[nodiscard]] bool running() const {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      auto command = os::read_file(os::join_path(entry.path().string(), "cmdline"));
      if (command && command->find(m_opener) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::string m_bin;
  std::string m_opener;
  std::string m_log;
  std::string m_path;
  bool m_ready = false;
};

}  // namespace velun::e2e
