#include "os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sanitizer/asan_interface.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/os_error.hpp"
#include "base/thread.hpp"
#include "os/descriptor_limit.hpp"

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

// Everything the child needs, prepared by the parent: between clone and exec the child shares
// the parent's memory and may only make system calls.
struct ChildPlan {
  const char* path = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  int sources[3] = {-1, -1, -1};  // descriptor for 0, 1 and 2; -1 for the null device
  bool end_with_parent = true;
  bool restore_limit = false;  // the soft descriptor limit the program started with
  rlimit descriptor_limit{};
  pid_t parent = 0;
  int exec_error = 0;  // written by the child when exec fails
};

// ASan does not know the child's stack: its checks and stack bookkeeping stay out of the child.
[[noreturn, gnu::no_sanitize_address]] void child_fail(ChildPlan& plan) {
  plan.exec_error = errno;
  ::_exit(127);
}

[[gnu::no_sanitize_address]] int child_main(void* data) {
  auto& plan = *static_cast<ChildPlan*>(data);
  if (plan.end_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(plan);
    // The parent may have ended before the line above took effect.
    if (::getppid() != plan.parent) ::_exit(127);
  }
  // Every source goes above 2 before any is moved into place: when the program runs with 0, 1
  // or 2 closed, a pipe may sit on a standard number that an earlier move would overwrite.
  int sources[3];
  for (int target = 0; target < 3; ++target) {
    int source = plan.sources[target];
    if (source < 0) {
      source = ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (source < 0) child_fail(plan);
    }
    if (source <= 2) source = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
    if (source < 0) child_fail(plan);
    sources[target] = source;
  }
  for (int target = 0; target < 3; ++target) {
    if (::dup2(sources[target], target) < 0) child_fail(plan);
  }
  if (plan.restore_limit && ::setrlimit(RLIMIT_NOFILE, &plan.descriptor_limit) != 0)
    child_fail(plan);
  // Only the three standard streams pass: descriptors that some library opened without
  // close-on-exec stay with the program.
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < limit; ++fd) ::close(static_cast<int>(fd));
  }
  // Default dispositions and an empty mask: the program ignores SIGPIPE for itself, and a child
  // that inherited that would misbehave in pipelines.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) (void)::sigaction(signal, &fallback, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path, plan.argv, plan.envp);
  child_fail(plan);
}

// Starts the child as posix_spawn does (a clone sharing memory, the parent held until the exec),
// with the steps posix_spawn cannot take: ending with the program, closing stray descriptors.
Result<pid_t> start_child(ChildPlan& plan) {
  constexpr std::size_t kStack = 256 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return fail(last_os_error_text());
  // No handler of the program may run in the child while it shares the program's memory.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kStack,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // The child never returned from its frames, so ASan still marks their guard zones; memory
  // mapped here later would read as a stack overflow. A no-op without ASan.
  ASAN_UNPOISON_MEMORY_REGION(stack, kStack);
  ::munmap(stack, kStack);
  if (pid < 0) return fail(os_error_text(clone_error));
  if (plan.exec_error != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(plan.exec_error));
  }
  return pid;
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

  // The parent's ends stay close-on-exec; the child moves its ends onto 0, 1 and 2.
  Fd parent_ends[3];
  Fd child_ends[3];
  const Stdio modes[3] = {options.in, options.out, options.err};
  ChildPlan plan;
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
      plan.sources[target] = child_ends[target].get();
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

  // Looked up here rather than in the child, which may only make system calls.
  const std::string& program = options.argv[0];
  std::string found = program;
  if (program.find('/') == std::string::npos) {
    const char* parent_path = std::getenv("PATH");
    found = VELUN_TRY(find_on_path(program, options.path_env ? *options.path_env
                                            : parent_path    ? parent_path
                                                             : "/bin:/usr/bin"));
  }
  plan.path = found.c_str();
  plan.argv = argv.data();
  plan.envp = environment;
  plan.end_with_parent = options.end_with_parent;
  plan.parent = ::getpid();
  if (const auto limit = descriptor_limit_for_children()) {
    if (::getrlimit(RLIMIT_NOFILE, &plan.descriptor_limit) == 0) {
      plan.descriptor_limit.rlim_cur = static_cast<rlim_t>(*limit);
      plan.restore_limit = true;
    }
  }

  const pid_t pid = VELUN_TRY(start_child(plan));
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
  options.end_with_parent = false;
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
