// The single-instance component with real processes and a real socket.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "framework/json.hpp"
#include "single_instance.hpp"

// posix_spawn is handed this environment, so each probe inherits the XDG_RUNTIME_DIR and
// VELUN_PROBE_ID that the fixture sets.
extern char** environ;

namespace velun::fw {
namespace {

// A started probe with its standard output on a pipe; killed if the test leaves it running.
class Probe {
 public:
  // Spawns the probe with the given arguments after its own path and reads its output through a
  // pipe. Both pipe ends are close-on-exec, so the child keeps only the duplicate on its standard
  // output. Closing the write end here lets read report end of file once every process holding
  // that output is gone.
  explicit Probe(std::vector<std::string> args) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    // The path becomes argv[0], which the probe also hands over, so the tests expect it as the
    // first of the handed arguments.
    args.insert(args.begin(), VELUN_SINGLE_INSTANCE_PROBE);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    m_out = pipe_fds[0];
  }
  ~Probe() {
    // wait() sets m_pid to -1, so only a probe the test did not wait for is killed and reaped
    // here.
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    ::close(m_out);
  }

  // The next line of output; empty when the probe ended or stayed silent for long.
  std::string line() {
    // Complete lines come from the buffer first. Otherwise it waits up to 20 seconds for more
    // output and appends what one read returns. With "ready\nab" buffered, the call returns
    // "ready" and keeps "ab" for the next call.
    for (;;) {
      if (auto end = m_buffer.find('\n'); end != std::string::npos) {
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return line;
      }
      pollfd ready{m_out, POLLIN, 0};
      if (::poll(&ready, 1, 20000) <= 0) return {};
      char chunk[4096];
      ssize_t got = ::read(m_out, chunk, sizeof chunk);
      if (got <= 0) return {};
      m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // The exit status, or -1 when it did not exit normally.
  int wait() {
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
};

// Gives each test its own runtime folder, so the socket path points into a fresh temporary folder
// that TearDown deletes.
class SingleInstanceProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/velun-si-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    m_folder = folder;
    // Unset and empty are both restored as unset.
    m_saved_runtime_dir = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
    ::setenv("VELUN_PROBE_ID", "org.velun.probe", 1);
    // Computed after XDG_RUNTIME_DIR is set, since the path is built from it.
    socket_path = single_instance_socket_path("org.velun.probe");
  }
  void TearDown() override {
    if (m_saved_runtime_dir.empty())
      ::unsetenv("XDG_RUNTIME_DIR");
    else
      ::setenv("XDG_RUNTIME_DIR", m_saved_runtime_dir.c_str(), 1);
    std::filesystem::remove_all(m_folder);
  }

  std::string socket_path;

 private:
  std::string m_folder;
  std::string m_saved_runtime_dir;
};

TEST_F(SingleInstanceProcesses, ALaterStartHandsOverAndEnds) {
  EXPECT_EQ(socket_path.substr(socket_path.rfind('/')),
            "/org.velun.probe-" + std::to_string(::getuid()) + ".sock");
  Probe first({});
  ASSERT_EQ(first.line(), "ready");

  Probe second({"--open", "two words"});
  EXPECT_EQ(second.wait(), 0);
  // Empty means the probe ended without printing anything, not even "ready".
  EXPECT_EQ(second.line(), "") << "the later start must end before its own loop";

  // Parsing without exceptions turns a malformed or empty line into a discarded value, which fails
  // is_object instead of throwing.
  Json handed = Json::parse(first.line(), nullptr, false);
  ASSERT_TRUE(handed.is_object());
  EXPECT_EQ(handed["args"], (Json{VELUN_SINGLE_INSTANCE_PROBE, "--open", "two words"}));
  EXPECT_EQ(handed["cwd"], std::filesystem::current_path().string());
  EXPECT_EQ(handed["main"], false) << "the callback runs on a runtime worker";
  EXPECT_EQ(first.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(socket_path)) << "the socket file is removed at exit";
}

// A socket file left bound with no listener must not count as a running first instance: the first
// start still becomes the one that receives hand-overs.
TEST_F(SingleInstanceProcesses, AStaleSocketFileIsReplaced) {
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the file stays, nobody listens: connecting is refused
  }
  Probe first({});
  ASSERT_EQ(first.line(), "ready");
  Probe second({"again"});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_NE(first.line().find("again"), std::string::npos);
  EXPECT_EQ(first.wait(), 0);
}

// The probe sets VELUN_PROBE_RESTARTED before building, and the started process sees that variable
// and writes into this same pipe, so its "restarted" line arrives through this Probe.
TEST(Restart, ParksTheWorkerEndsTheLoopAndStartsTheRecordedExecutableAgain) {
  Probe probe({"--restart"});
  ASSERT_EQ(probe.line(), "ready");
  EXPECT_EQ(probe.line(), std::filesystem::canonical(VELUN_SINGLE_INSTANCE_PROBE).string());
  EXPECT_EQ(probe.line(), "exit requested 2147483647");
  EXPECT_EQ(probe.line(), "exit");
  EXPECT_EQ(probe.line(), "restarted 1") << "the executable starts again without arguments";
  EXPECT_EQ(probe.wait(), 0);
}

// Traced from the cases: characters such as '/' and ' ' become '_', and an empty identifier uses
// velun-app. A runtime folder that is relative, empty or too long for a socket address falls back
// to /tmp. Every name ends in the user id and .sock.
TEST(SingleInstancePath, UsesASafeNameInTheRuntimeFolder) {
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* identifier;
    const char* runtime_dir;
    std::string expected;
  };
  const Case cases[] = {
      {"app.velun.desktop", "/run/user/1000", "/run/user/1000/app.velun.desktop-" + uid + ".sock"},
      {"", "/run/user/1000", "/run/user/1000/velun-app-" + uid + ".sock"},
      {"a/b c", "/run/user/1000", "/run/user/1000/a_b_c-" + uid + ".sock"},
      {"app", "relative", "/tmp/app-" + uid + ".sock"},
      {"app", "", "/tmp/app-" + uid + ".sock"},
      {"app",
       "/an/extremely/long/runtime/folder/that/does/not/fit/into/a/unix/socket/address/at/all/"
       "because/the/kernel/keeps/only/108/bytes",
       "/tmp/app-" + uid + ".sock"},
  };
  // Restored after the loop because every case overwrites the variable.
  std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    ::setenv("XDG_RUNTIME_DIR", c.runtime_dir, 1);
    EXPECT_EQ(single_instance_socket_path(c.identifier), c.expected);
  }
  if (saved.empty())
    ::unsetenv("XDG_RUNTIME_DIR");
  else
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace velun::fw
