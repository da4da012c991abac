/*
 * Tests the bounded run helpers, which wait for a child with piped output under a time limit. They
 * collect both streams, kill and reap the child when time runs out, and report spawn failures as
 * the system's text. piped builds spawn options with standard output and standard error both
 * piped.
 */
#include "server/bounded_run.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "test_support.hpp"

namespace velun {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;
using testing::write_script;

os::SpawnOptions piped(std::vector<std::string> argv) {
  os::SpawnOptions options;
  options.argv = std::move(argv);
  options.out = os::Stdio::Pipe;
  options.err = os::Stdio::Pipe;
  return options;
}

TEST(BoundedRun, ReadsBothStreamsWithoutDeadlock) {
  // More than a pipe holds on each stream, written alternately.
  const auto output = run_with_limit(
      piped({"/bin/sh", "-c",
             "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; echo end; exit 4"}),
      20s);
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_EQ(output->status.code, 4);
  // 300,000 zero bytes plus the 4 bytes "end\n" gives 300,004.
  EXPECT_EQ(output->out.size(), 300004u);
  EXPECT_EQ(output->err.size(), 300000u);
}

TEST(BoundedRun, ChildPastItsLimitIsKilledAndReaped) {
  // The pid comes from the spawn: a loaded machine may not even start the child in 300 ms.
  auto child = os::spawn(piped({"sleep", "30"}));
  ASSERT_TRUE(child) << child.error().text;
  const pid_t pid = child->pid();
  const auto output = finish_with_limit(std::move(*child), true, true, 300ms);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().text, "timed out after 300 ms");
  // kill with signal 0 fails with ESRCH only once the process is gone and reaped; an unreaped
  // zombie would still accept it.
  EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "the child is still running or unreaped";
}

TEST(BoundedRun, StreamHeldOpenByAnotherProcessEndsAtTheLimit) {
  // The background sleep inherits the pipes and keeps them open after the shell exits, so reading
  // to end of stream alone would wait 30 s.
  const auto output = run_with_limit(piped({"/bin/sh", "-c", "sleep 30 & echo started"}), 300ms);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().text, "timed out after 300 ms");
}

TEST(BoundedRun, StartFailureIsTheSystemText) {
  const auto output = run_with_limit(piped({"/no/such/tool"}), 1s);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().text, "No such file or directory (os error 2)");
  // The text uses seconds or milliseconds as given: 60 s becomes "60 s", 300 ms becomes "300 ms".
  EXPECT_EQ(timed_out_text(60s), "timed out after 60 s");
}

}  // namespace
}  // namespace velun
