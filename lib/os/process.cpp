#include "os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/os_error.hpp"
#include "base/thread.hpp"

extern char** environ;

namespace velun::os {
namespace {

ExitStatus decode_status(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Owns the spawn attributes and file actions for the duration of one spawn.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&m_actions);
    posix_spawnattr_init(&m_attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&m_actions);
    posix_spawnattr_destroy(&m_attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t m_actions;
  posix_spawnattr_t m_attr;
};

// The child starts with default signal dispositions and an empty mask: the program ignores
// SIGPIPE for itself, and a child that inherited that would misbehave in pipelines.
void reset_signals(posix_spawnattr_t& attr) {
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Looks the program up on the given search path as execvp does: an empty entry is the current
// folder; a file found but not executable gives EACCES when nothing better turns up.
Result<std::string> find_on_path(const std::string& program, const std::string& path) {
  int error = ENOENT;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    std::string folder = path.substr(start, end - start);
    std::string candidate = folder.empty() ? program : folder + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      error = EACCES;
    }
    if (end == path.size()) break;
    start = end + 1;
  }
  return fail(os_error_text(error));
}

std::vector<std::string> environment_with_path(const std::string& path) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) != 0) out.emplace_back(*entry);
  }
  out.push_back("PATH=" + path);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Reads the pipe to its end and closes it, so that a later collect skips it.
Result<void> drain(Fd& fd, std::string& out) {
  VELUN_TRY(read_to_end(fd, out));
  fd.reset();
  return {};
}

}  // namespace

Child::Child(pid_t pid, Fd in, Fd out, Fd err)
    : m_pid(pid), m_in(std::move(in)), m_out(std::move(out)), m_err(std::move(err)) {}

Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_reaped(std::exchange(other.m_reaped, false)),
      m_status(std::exchange(other.m_status, std::nullopt)),
      m_in(std::move(other.m_in)),
      m_out(std::move(other.m_out)),
      m_err(std::move(other.m_err)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    m_pid = std::exchange(other.m_pid, -1);
    m_reaped = std::exchange(other.m_reaped, false);
    m_status = std::exchange(other.m_status, std::nullopt);
    m_in = std::move(other.m_in);
    m_out = std::move(other.m_out);
    m_err = std::move(other.m_err);
  }
  return *this;
}

Child::~Child() = default;

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (m_reaped) return m_status;
  // waitpid with a pid of -1 would reap any child of the process.
  if (m_pid <= 0) return fail(os_error_text(ECHILD));
  int status = 0;
  for (;;) {
    const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
    if (result == 0) return std::optional<ExitStatus>{};
    if (result < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    m_reaped = true;
    m_status = decode_status(status);
    return m_status;
  }
}

Result<ExitStatus> Child::wait() {
  if (m_reaped) return *m_status;
  if (m_pid <= 0) return fail(os_error_text(ECHILD));
  // The child may be waiting for its input to end.
  m_in.reset();
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(last_os_error_text());
  }
  m_reaped = true;
  m_status = decode_status(status);
  return *m_status;
}

Result<void> Child::kill() {
  // Once reaped, the pid may already belong to another process.
  if (m_reaped) return {};
  if (m_pid <= 0) return fail(os_error_text(ESRCH));
  if (::kill(m_pid, SIGKILL) != 0) return fail(last_os_error_text());
  return {};
}

Result<std::string> Child::read_stdout_to_end() {
  if (!m_out) return fail("standard output is not piped");
  std::string out;
  VELUN_TRY(drain(m_out, out));
  return out;
}

Result<std::string> Child::read_stderr_to_end() {
  if (!m_err) return fail("standard error is not piped");
  std::string out;
  VELUN_TRY(drain(m_err, out));
  return out;
}

Result<Output> Child::collect() {
  Output output;
  m_in.reset();
  char buffer[65536];
  while (m_out || m_err) {
    pollfd fds[2];
    nfds_t count = 0;
    Fd* owners[2];
    std::string* sinks[2];
    if (m_out) {
      fds[count] = pollfd{m_out.get(), POLLIN, 0};
      owners[count] = &m_out;
      sinks[count++] = &output.out;
    }
    if (m_err) {
      fds[count] = pollfd{m_err.get(), POLLIN, 0};
      owners[count] = &m_err;
      sinks[count++] = &output.err;
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return fail(last_os_error_text());
      }
      if (n == 0) {
        owners[i]->reset();
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  output.status = VELUN_TRY(wait());
  return output;
}

void Child::close_pipes() {
  m_in.reset();
  m_out.reset();
  m_err.reset();
}

Result<Child> spawn(const SpawnOptions& options) {
  if (options.argv.empty() || options.argv[0].empty()) return fail(os_error_text(ENOENT));
  SpawnSetup setup;
  reset_signals(setup.m_attr);

  // The parent's ends stay close-on-exec; dup2 in the child clears the flag on 0, 1 and 2.
  Fd parent_ends[3];
  Fd child_ends[3];
  const Stdio modes[3] = {options.in, options.out, options.err};
  for (int target = 0; target < 3; ++target) {
    if (modes[target] == Stdio::Pipe) {
      Pipe pipe = VELUN_TRY(make_pipe());
      if (target == 0) {
        child_ends[target] = std::move(pipe.read);
        parent_ends[target] = std::move(pipe.write);
      } else {
        child_ends[target] = std::move(pipe.write);
        parent_ends[target] = std::move(pipe.read);
      }
      posix_spawn_file_actions_adddup2(&setup.m_actions, child_ends[target].get(), target);
    } else {
      posix_spawn_file_actions_addopen(&setup.m_actions, target, "/dev/null",
                                       target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }

  std::vector<std::string> args = options.argv;
  std::vector<char*> argv = pointers(args);
  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  char** environment = environ;
  if (options.path_env) {
    env_strings = environment_with_path(*options.path_env);
    envp = pointers(env_strings);
    environment = envp.data();
  }

  pid_t pid = -1;
  int error = 0;
  const std::string& program = options.argv[0];
  if (program.find('/') != std::string::npos) {
    error = ::posix_spawn(&pid, program.c_str(), &setup.m_actions, &setup.m_attr, argv.data(),
                          environment);
  } else if (options.path_env) {
    // posix_spawnp searches the parent's PATH; the child's own search path is the one asked for.
    const std::string found = VELUN_TRY(find_on_path(program, *options.path_env));
    error = ::posix_spawn(&pid, found.c_str(), &setup.m_actions, &setup.m_attr, argv.data(),
                          environment);
  } else {
    error = ::posix_spawnp(&pid, program.c_str(), &setup.m_actions, &setup.m_attr, argv.data(),
                           environment);
  }
  if (error != 0) return fail(os_error_text(error));
  return Child(pid, std::move(parent_ends[0]), std::move(parent_ends[1]),
               std::move(parent_ends[2]));
}

Result<Output> run_and_collect(SpawnOptions options) {
  options.out = Stdio::Pipe;
  options.err = Stdio::Pipe;
  Child child = VELUN_TRY(spawn(options));
  return child.collect();
}

Result<void> spawn_detached(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.argv = argv;
  Child child = VELUN_TRY(spawn(options));
  // Nobody waits for the caller, but the child must still be reaped or it stays a zombie.
  const pid_t pid = child.pid();
  auto reaper = velun::spawn_detached("reap-child", [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  (void)reaper;  // Without the thread the child still runs; it is only left unreaped.
  return {};
}

void sleep_for(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  timespec remaining{};
  remaining.tv_sec = static_cast<time_t>(duration.count() / 1'000'000'000);
  remaining.tv_nsec = static_cast<long>(duration.count() % 1'000'000'000);
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
  }
}

}  // namespace velun::os
