#include "os/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "os/fs.hpp"
#include "os/signals.hpp"
#include "temp_folder.hpp"

namespace velun::os {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

SpawnOptions shell(const std::string& script) {
  SpawnOptions options;
  options.argv = {"sh", "-c", script};
  return options;
}

// Polls try_wait until the child has ended; the bound only keeps a broken build from hanging.
std::optional<ExitStatus> poll_until_ended(Child& child) {
  for (int i = 0; i < 2000; ++i) {
    auto status = child.try_wait();
    if (!status) return std::nullopt;
    if (*status) return *status;
    sleep_for(5ms);
  }
  return std::nullopt;
}

TEST(Spawn, CollectDrainsBothStreamsOfAChattyChild) {
  // Each stream gets more than a pipe holds, standard error first: reading one stream to its
  // end before the other would deadlock.
  auto output = run_and_collect(shell(
      "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o; exit 3"));
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_EQ(output->status.code, 3);
  EXPECT_FALSE(output->status.success());
  EXPECT_EQ(output->out, std::string(300000, 'o'));
  EXPECT_EQ(output->err, std::string(300000, 'e'));
}

TEST(Spawn, NullStreamsGiveEndOfInputAndSwallowOutput) {
  SpawnOptions options;
  options.argv = {"cat"};
  options.out = Stdio::Pipe;
  auto child = spawn(options);
  ASSERT_TRUE(child) << child.error().text;
  EXPECT_EQ(child->read_stdout_to_end().value(), "");
  EXPECT_EQ(child->wait().value().code, 0);
  EXPECT_EQ(child->read_stderr_to_end().error().text, "standard error is not piped");
}

TEST(Spawn, PathReplacementReachesTheChildAndTheLookup) {
  TempFolder folder;
  const std::string probe = folder / "velun-probe";
  ASSERT_TRUE(write_file(probe, "#!/bin/sh\necho \"probe $VELUN_OS_TEST_KEPT\"\n"));
  ASSERT_EQ(::chmod(probe.c_str(), 0755), 0);
  ::setenv("VELUN_OS_TEST_KEPT", "kept", 1);

  const std::string path = folder.path() + ":/usr/bin:/bin";
  SpawnOptions echo_path = shell("echo $PATH");
  echo_path.path_env = path;
  auto output = run_and_collect(echo_path);
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_EQ(output->out, path + "\n");

  // The program is found on the replaced PATH, which the parent's own PATH does not hold, and
  // the rest of the environment is inherited.
  SpawnOptions by_name;
  by_name.argv = {"velun-probe"};
  by_name.path_env = path;
  output = run_and_collect(by_name);
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_EQ(output->out, "probe kept\n");
  ::unsetenv("VELUN_OS_TEST_KEPT");
}

TEST(Spawn, FailuresCarryTheSystemText) {
  TempFolder folder;
  const std::string not_executable = folder / "plain";
  ASSERT_TRUE(write_file(not_executable, "#!/bin/sh\n"));

  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::optional<std::string> path_env;
    std::string error;
  };
  const std::string enoent = "No such file or directory (os error 2)";
  const Case cases[] = {
      {"missing program on PATH", {"velun-no-such-program"}, std::nullopt, enoent},
      {"missing program on a replaced PATH", {"velun-no-such-program"}, "/usr/bin:/bin", enoent},
      {"program not on the replaced PATH", {"sh"}, folder.path(), enoent},
      {"missing absolute path", {folder / "nothing"}, std::nullopt, enoent},
      {"not executable", {not_executable}, std::nullopt, "Permission denied (os error 13)"},
      {"not executable on a replaced PATH",
       {"plain"},
       folder.path(),
       "Permission denied (os error 13)"},
      {"empty program", {""}, std::nullopt, enoent},
      {"no argv", {}, std::nullopt, enoent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnOptions options;
    options.argv = c.argv;
    options.path_env = c.path_env;
    auto child = spawn(options);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().text, c.error);
  }
}

TEST(Wait, TryWaitBeforeAndAfterExit) {
  SpawnOptions options = shell("read line; exit 7");
  options.in = Stdio::Pipe;
  auto child = spawn(options);
  ASSERT_TRUE(child) << child.error().text;
  EXPECT_EQ(child->try_wait().value(), std::nullopt);

  child->close_pipes();  // end of input lets the child finish
  const auto status = poll_until_ended(*child);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 7);
  // A reaped child keeps answering with its status.
  EXPECT_EQ(child->try_wait().value()->code, 7);
  EXPECT_EQ(child->wait().value().code, 7);
  EXPECT_TRUE(child->kill());
}

TEST(Wait, KillEndsTheChildWithSigkill) {
  SpawnOptions options;
  options.argv = {"sleep", "100"};
  auto child = spawn(options);
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_TRUE(child->kill());
  const auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_EQ(status->code, std::nullopt);
  EXPECT_FALSE(status->success());
}

TEST(Wait, MovedFromChildNeverReapsOtherChildren) {
  SpawnOptions options;
  options.argv = {"true"};
  auto child = spawn(options);
  ASSERT_TRUE(child);
  Child moved = std::move(*child);
  EXPECT_FALSE(child->try_wait());
  EXPECT_FALSE(child->wait());
  EXPECT_EQ(moved.wait().value().code, 0);
}

TEST(Spawn, ChildStartsWithDefaultSignalHandling) {
  // The program ignores SIGPIPE for itself; its children must not inherit that.
  ignore_sigpipe();
  SpawnOptions options;
  options.argv = {"grep", "^SigIgn", "/proc/self/status"};
  auto output = run_and_collect(options);
  ASSERT_TRUE(output) << output.error().text;
  ASSERT_TRUE(output->out.starts_with("SigIgn:\t")) << output->out;
  const auto ignored = std::stoull(output->out.substr(8), nullptr, 16);
  // Only signals 1 to 31 matter: glibc keeps 32 and 33 for itself.
  EXPECT_EQ(ignored & 0x7fffffffull, 0u) << output->out;
}

TEST(Spawn, AChildGetsOnlyTheThreeStandardStreams) {
  // A descriptor opened without close-on-exec, as some libraries do, stays with the program.
  TempFolder folder;
  const std::string marker = folder / "leaked";
  ASSERT_TRUE(write_file(marker, "x"));
  const int leaked = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(::dup2(leaked, 57), 57);

  for (const bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "waited for");
    const std::string listing = folder / (detached ? "detached" : "waited");
    // The listing names the shell's own descriptors: 0 to 2, and at most one it opens itself.
    const std::string script =
        "ls -l /proc/$$/fd > '" + listing + ".part'; mv '" + listing + ".part' '" + listing + "'";
    if (detached) {
      ASSERT_TRUE(spawn_detached({"sh", "-c", script}));
      for (int i = 0; i < 2000 && !exists(listing); ++i) sleep_for(5ms);
    } else {
      auto output = run_and_collect(shell(script));
      ASSERT_TRUE(output) << output.error().text;
    }
    const std::string text = read_file(listing).value_or("");
    EXPECT_EQ(text.find(marker), std::string::npos) << text;
    EXPECT_EQ(text.find(" 57 -> "), std::string::npos) << text;
    EXPECT_NE(text.find(" 2 -> "), std::string::npos) << text;
  }
  ::close(leaked);
  ::close(57);
}

TEST(Spawn, AChildGetsTheDescriptorLimitTheProgramStartedWith) {
  // The program raises its soft limit to the hard one; programs that use select() break above
  // 1,024, so what it starts must see the limit the user gave it.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GT(limit.rlim_max, 1000u) << "the hard descriptor limit leaves nothing to raise";
  const auto output = run_and_collect(shell("ulimit -Sn 1000 && exec " VELUN_SPAWN_PROBE " limit"));
  ASSERT_TRUE(output) << output.error().text;
  // The probe raised its own limit, and its child, seen by the shell and by the kernel, has 1000.
  EXPECT_EQ(output->err,
            "raised=" + std::to_string(limit.rlim_max) + "\nout=[1000\n1000\n] err=[]\n");
}

struct StreamsCase {
  const char* name;
  const char* out;       // the child's standard output: "null" or "pipe"
  const char* expected;  // what the probe reports
};

TEST(Spawn, AChildsStreamsReachItWhenTheProgramRunsWithoutStandardStreams) {
  // With 0 and 1 closed the pipes get those numbers, and putting one stream in place must not
  // overwrite the source of another.
  const StreamsCase cases[] = {
      {"error piped alone", "null", "out=[] err=[to-err\n]\n"},
      {"output and error piped", "pipe", "out=[to-out\n] err=[to-err\n]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto output = run_and_collect(
        shell(std::string("exec " VELUN_SPAWN_PROBE " streams ") + c.out + " <&- >&-"));
    ASSERT_TRUE(output) << output.error().text;
    EXPECT_EQ(output->err, c.expected);
    EXPECT_EQ(output->status.code, 0);
  }
}

// Starts `sleep 30` from a thread that ends at once.
std::optional<Child> start_from_a_thread(bool end_with_parent) {
  std::optional<Child> child;
  std::thread starter([&] {
    SpawnOptions options;
    options.argv = {"sleep", "30"};
    options.end_with_parent = end_with_parent;
    auto started = spawn(options);
    if (started) child.emplace(std::move(*started));
  });
  starter.join();
  return child;
}

TEST(Spawn, AChildEndsWithTheThreadThatStartedItUnlessDetached) {
  // The program's queries end with it; a child it hands work to (spawn_detached) does not.
  auto outliving = start_from_a_thread(false);
  ASSERT_TRUE(outliving);
  // Its thread ended first: once a later child has been ended with its own thread, any signal
  // meant for the first has been sent too.
  auto ending = start_from_a_thread(true);
  ASSERT_TRUE(ending);
  const auto status = poll_until_ended(*ending);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  auto still = outliving->try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->has_value()) << "the child ended with the thread";
  ASSERT_TRUE(outliving->kill());
  (void)outliving->wait();
}

TEST(Spawn, DetachedChildRuns) {
  TempFolder folder;
  const std::string marker = folder / "marker";
  ASSERT_TRUE(spawn_detached({"touch", marker}));
  for (int i = 0; i < 2000 && !exists(marker); ++i) sleep_for(5ms);
  EXPECT_TRUE(exists(marker));
}

// The child runs on a stack mapped for it and never returns from its frames. Memory mapped after
// a spawn (the engine's own heaps do this) must be writable without the sanitizers taking the
// child's frames for a live stack; the freed stack is among the first places mmap hands out again.
TEST(Spawn, MemoryMappedAfterASpawnIsPlainMemory) {
  constexpr std::size_t kSize = 256 * 1024;
  for (int round = 0; round < 4; ++round) {
    auto output = run_and_collect(shell("exit 0"));
    ASSERT_TRUE(output) << output.error().text;
    std::vector<void*> regions;
    for (int i = 0; i < 16; ++i) {
      void* region =
          ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(region, MAP_FAILED);
      std::memset(region, 0x5a, kSize);
      regions.push_back(region);
    }
    for (void* region : regions) ::munmap(region, kSize);
  }
}

extern "C" void on_alarm(int) {}

TEST(Sleep, ResumesAfterASignal) {
  struct sigaction action {};
  action.sa_handler = on_alarm;  // no SA_RESTART: the signal interrupts the sleep
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
  itimerval timer{};
  timer.it_value.tv_usec = 20000;
  timer.it_interval.tv_usec = 20000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

  const auto start = std::chrono::steady_clock::now();
  sleep_for(200ms);
  const auto slept = std::chrono::steady_clock::now() - start;

  timer = {};
  setitimer(ITIMER_REAL, &timer, nullptr);
  EXPECT_GE(slept, 200ms);
}

}  // namespace
}  // namespace velun::os
