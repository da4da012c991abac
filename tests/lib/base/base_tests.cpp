/*
 * Unit tests for the base library: OS error text, Error wrapping and VELUN_TRY propagation,
 * Guarded under concurrent use, named threads with a given stack size, whole-line reporting from
 * many threads, fatal exits, and ReportThrottle's burst and interval rules.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/fatal.hpp"
#include "base/guarded.hpp"
#include "base/os_error.hpp"
#include "base/report.hpp"
#include "base/report_throttle.hpp"
#include "base/thread.hpp"

namespace velun {
namespace {

TEST(OsError, DescriptionThenNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EPIPE), "Broken pipe (os error 32)");
}

TEST(Error, WrapPutsSubjectFirst) {
  EXPECT_EQ(Error{"inner"}.wrap("subject").text, "subject: inner");
}

Result<int> half(int n) {
  // Fails on odd input, giving quarter a failure that can appear at either step.
  if (n % 2) return fail("odd");
  return n / 2;
}
Result<int> quarter(int n) {
  int h = VELUN_TRY(half(n));
  return VELUN_TRY(half(h));
}

TEST(Error, TryReturnsTheFirstFailure) {
  // quarter(8) halves twice, 8 to 4 to 2; quarter(6) gets 3 and then fails, so the second step's
  // error comes back unchanged.
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().text, "odd");
}

TEST(Guarded, ConcurrentChangesAreNotLost) {
  Guarded<int> counter{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // 8 threads times 10000 increments must total 80000; any increment made outside the guard's
      // lock could be lost and lower the count.
      for (int i = 0; i < 10000; ++i) counter.with([](int& v) { ++v; });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.copy(), 80000);
}

TEST(Thread, RunsNamedWithTheAskedStack) {
  std::string name;
  std::size_t stack = 0;
  // 8 << 20 asks for an 8 MiB stack; the body reads back the name and stack size from inside the
  // new thread.
  ASSERT_TRUE(run_on_thread("velun-context-builder", 8 << 20, [&] {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_EQ(name, "velun-context-b");  // Linux keeps 15 bytes
  // At least the asked size, since the system may round the stack up.
  EXPECT_GE(stack, std::size_t{8} << 20);
}

// Threads report at once: every line arrives whole, once, with the prefix.
TEST(ReportError, LinesOfThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  // The filler makes each line long, so any write that was not done in one piece would show as
  // mixed lines.
  const std::string filler(120, 'x');
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        report_error("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + filler);
    });
  for (auto& thread : threads) thread.join();
  std::istringstream written(::testing::internal::GetCapturedStderr());
  std::map<std::string, int> seen;
  for (std::string line; std::getline(written, line);) ++seen[line];
  // 8 threads times 300 lines give 2400 distinct lines; a split or mixed line would add unexpected
  // keys or lose expected ones.
  ASSERT_EQ(seen.size(), std::size_t{kThreads * kLines});
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i) {
      const std::string line =
          "velun: thread " + std::to_string(t) + " line " + std::to_string(i) + " " + filler;
      EXPECT_EQ(seen[line], 1) << line;
    }
}

TEST(FatalDeathTest, BrokenAssertionEndsTheProcessWithItsText) {
  const int answered = 1;
  // EXPECT_EXIT runs the statement in a child process; exit code 101 and the text with the file
  // and line in parentheses are checked.
  EXPECT_EXIT(VELUN_ASSERT(answered == 2), ::testing::ExitedWithCode(101),
              "^velun: fatal: assertion failed: answered == 2 \\(.*base_tests.cpp:[0-9]+\\)\n$");
  EXPECT_EXIT(fatal("cannot open the display"), ::testing::ExitedWithCode(101),
              "^velun: fatal: cannot open the display\n$");
}

// Each call's time in milliseconds and what it gets: the lines held back since the last line
// written, or -1 when this one is held back too.
TEST(ReportThrottleTest, WritesABurstThenOneAnIntervalAndCountsTheRest) {
  struct Step {
    int at_ms;
    int held;
  };
  struct Case {
    const char* name;
    std::size_t burst;
    int interval_ms;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"one every 5 s, to the tick",
       1,
       5000,
       {{0, 0}, {1000, -1}, {4999, -1}, {5000, 2}, {9999, -1}, {10000, 1}, {30000, 0}}},
      {"ten, then one a second; a long pause refills no more than the burst",
       10,
       1000,
       {{0, 0},     {0, 0},     {0, 0},     {0, 0},     {0, 0},     {0, 0},     {0, 0},
        {0, 0},     {0, 0},     {0, 0},     {0, -1},    {500, -1},  {1000, 2},  {1000, -1},
        {60000, 1}, {60000, 0}, {60000, 0}, {60000, 0}, {60000, 0}, {60000, 0}, {60000, 0},
        {60000, 0}, {60000, 0}, {60000, 0}, {60000, -1}}},
  };
  // Times are offsets from one start instant, so the test does not depend on real time passing.
  const auto start = ReportThrottle::Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportThrottle throttle(c.burst, std::chrono::milliseconds(c.interval_ms));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      // In the first case the writes at 0, 5000 and 10000 report 0, 2 and 1 held lines. In the
      // second, ten writes pass at 0, the 11th is held and so is 500; after 60000 only ten more
      // pass, because the long pause refills no more than the burst.
      const auto held = throttle.admit(start + std::chrono::milliseconds(c.steps[i].at_ms));
      EXPECT_EQ(held ? static_cast<int>(*held) : -1, c.steps[i].held);
    }
  }
}

}  // namespace
}  // namespace velun
