// Helpers for tests that run real child processes and sockets: files and scripts written into
// temporary folders, and a changed current folder (temporary folders and environment changes:
// support/scratch.hpp).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "os/fs.hpp"
#include "support/scratch.hpp"

namespace velun::testing {

inline void write_text(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_text(const std::string& path) { return os::read_file(path).value_or(""); }

// A /bin/sh script with the given body, executable.
inline std::string write_script(const std::string& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// Changes the current folder for one test.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& folder) : m_saved(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedCwd() { std::filesystem::current_path(m_saved); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path m_saved;
};

}  // namespace velun::testing
