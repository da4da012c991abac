// Child processes: each standard stream on the null device or a pipe, PATH optionally replaced,
// a wait that does not block, SIGKILL. A child gets descriptors 0, 1 and 2 and no other, the
// soft descriptor limit the program started with, and by default ends when the program does. The
// program path is looked up on the (possibly replaced) PATH when it holds no slash.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "os/fd.hpp"

namespace velun::os {

enum class Stdio { Null, Pipe };

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
  // When set, the child's PATH is this value; the rest of the environment is inherited.
  std::optional<std::string> path_env;
  // SIGKILL when the thread that started the child ends (the whole program included), so that no
  // query outlives the program. Processes the child starts in turn are not affected.
  bool end_with_parent = true;
};

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it
  [[nodiscard]] bool success() const { return code == 0; }
};

struct Output {
  ExitStatus status;
  std::string out;  // raw bytes
  std::string err;  // raw bytes
};

class Child {
 public:
  Child(pid_t pid, Fd in, Fd out, Fd err);
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();  // does not wait or kill: an unreaped child stays a zombie until the process ends

  [[nodiscard]] pid_t pid() const { return m_pid; }
  // Non-blocking: the status when the child has ended, none while it runs.
  [[nodiscard]] Result<std::optional<ExitStatus>> try_wait();
  [[nodiscard]] Result<ExitStatus> wait();
  [[nodiscard]] Result<void> kill();  // SIGKILL
  // Reads the piped standard output (or error) to the end of the stream. Each touches only its
  // own pipe, so two threads may read the two streams while a third waits for or kills the child.
  [[nodiscard]] Result<std::string> read_stdout_to_end();
  [[nodiscard]] Result<std::string> read_stderr_to_end();
  // Waits for the child while draining both piped streams (no pipe-full deadlock).
  [[nodiscard]] Result<Output> collect();
  void close_pipes();

 private:
  pid_t m_pid = -1;
  bool m_reaped = false;
  std::optional<ExitStatus> m_status;  // kept once reaped, so later waits answer the same
  Fd m_in, m_out, m_err;
};

// Errors carry the system error text ("No such file or directory (os error 2)").
[[nodiscard]] Result<Child> spawn(const SpawnOptions& options);
// spawn with out and err piped, then collect.
[[nodiscard]] Result<Output> run_and_collect(SpawnOptions options);
// Starts a child with all streams on the null device that may outlive the program, and never
// waits for it.
[[nodiscard]] Result<void> spawn_detached(const std::vector<std::string>& argv);

// Sleeps the whole duration, resuming after signals.
void sleep_for(std::chrono::nanoseconds duration);

}  // namespace velun::os
