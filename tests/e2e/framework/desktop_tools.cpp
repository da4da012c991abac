/*
 * Wraps outside desktop tools for the end-to-end tests. run_command runs a shell line through
 * popen and returns its whole standard output, or nothing on any nonzero status. find_window_id
 * and window_pixel build xdotool and ImageMagick pipelines on top of it and parse the first line
 * or three numbers. BackgroundCommand starts a command under /bin/sh with its standard output sent
 * to a file, so that output can be read while it runs; finish, also called by the destructor,
 * sends SIGTERM and reaps it.
 */
#include "desktop_tools.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

extern char** environ;

namespace velun::e2e {

// Reads until fread returns 0; any nonzero pclose status, from an exit code or a signal, throws
// the collected output away.
std::optional<std::string> run_command(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  if (status != 0) return std::nullopt;
  return out;
}

std::optional<std::string> find_window_id(const std::string& title) {
  // The title goes unescaped into a quoted regex anchored at both ends, and timeout caps the
  // search at 10 seconds; when several windows match, only the first listed id is returned.
  auto out = run_command("timeout 10 xdotool search --name '^" + title + "$' 2>/dev/null");
  if (!out) return std::nullopt;
  std::istringstream lines(*out);
  std::string id;
  if (!std::getline(lines, id) || id.empty()) return std::nullopt;
  return id;
}

std::optional<Rgb> window_pixel(const std::string& window_id, int x, int y) {
  // Each channel is a 0..1 value scaled to 0..255 and rounded, so 0.5 gives int(128.0) = 128.
  const std::string at = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
  auto out = run_command("timeout 10 import -window " + window_id +
                         " png:- 2>/dev/null | convert png:- -format '%[fx:int(255*" + at +
                         ".r+0.5)] %[fx:int(255*" + at + ".g+0.5)] %[fx:int(255*" + at +
                         ".b+0.5)]' info: 2>/dev/null");
  if (!out) return std::nullopt;
  Rgb rgb;
  std::istringstream values(*out);
  // Fewer than three integers in the output, for example an empty reply, gives nothing.
  if (!(values >> rgb.r >> rgb.g >> rgb.b)) return std::nullopt;
  return rgb;
}

BackgroundCommand::BackgroundCommand(const std::string& command, std::string output_file)
    : m_output_file(std::move(output_file)) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only file descriptor 1 is redirected, truncated and created with mode 0600; standard error
  // stays the test's own.
  posix_spawn_file_actions_addopen(&actions, 1, m_output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const char* argv[] = {"/bin/sh", "-c", nullptr, nullptr};
  // exec makes the shell replace itself with the command, so m_pid is the command's pid and
  // SIGTERM reaches it, not just a waiting shell.
  const std::string exec_command = "exec " + command;
  argv[2] = exec_command.c_str();
  pid_t pid = -1;
  // If spawning fails, m_pid stays -1: running() is false and finish only reads the file.
  if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0)
    m_pid = pid;
  posix_spawn_file_actions_destroy(&actions);
}

BackgroundCommand::~BackgroundCommand() { finish(); }

std::string BackgroundCommand::output() const {
  std::ifstream in(m_output_file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string BackgroundCommand::finish() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // Cleared so that a later finish or the destructor neither signals nor waits again.
    m_pid = -1;
  }
  return output();
}

}  // namespace velun::e2e
