// The GTK backend's hand-off to the main thread: posted work runs later, on the main thread, in
// order, and never once the loop has ended. Needs a display (run through run-xvfb.sh).
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <memory>
#include <thread>
#include <vector>

#include "main_loop.hpp"

namespace velun::fw::gtk {
namespace {

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
        << "no X display: these tests run through run-xvfb.sh, which starts one";
    loop.attach();
  }
  MainLoop loop;
};

TEST_F(MainLoopTest, PostedWorkRunsLaterOnTheMainThreadInOrder) {
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::string> ran;
  std::vector<std::thread::id> threads;
  auto note = [&](std::string name) {
    ran.push_back(std::move(name));
    threads.push_back(std::this_thread::get_id());
  };
  ASSERT_TRUE(loop.post([&] { note("before run"); }));
  // Another thread before the loop runs: the work must still wait for the main thread.
  std::thread([&] { EXPECT_TRUE(loop.post([&] { note("other thread"); })); }).join();
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(loop.is_main_thread());
  std::thread([&] { EXPECT_FALSE(loop.is_main_thread()); }).join();

  bool ran_inline = false;
  const int code = loop.run([&] {
    note("started");
    loop.post([&] {
      note("from main");
      loop.quit(7);
    });
    ran_inline = ran.back() == "from main";
  });
  EXPECT_EQ(code, 7);
  EXPECT_FALSE(ran_inline) << "a task posted from the main thread must not run inside post()";
  EXPECT_EQ(ran, (std::vector<std::string>{"started", "before run", "other thread", "from main"}));
  for (const auto& id : threads) EXPECT_EQ(id, main_thread);
}

TEST_F(MainLoopTest, PostIsRefusedOnceTheLoopHasEnded) {
  auto witness = std::make_shared<int>(0);
  bool late_ran = false;
  loop.run([&] {
    loop.quit(0);
    // Queued after the quit: dropped with the loop, never run.
    loop.post([&late_ran, witness] { late_ran = true; });
  });
  EXPECT_FALSE(late_ran);
  EXPECT_EQ(witness.use_count(), 1) << "dropped work must be released";
  EXPECT_FALSE(loop.post([] {}));
  bool refused_elsewhere = false;
  std::thread([&] { refused_elsewhere = !loop.post([] {}); }).join();
  EXPECT_TRUE(refused_elsewhere);
}

}  // namespace
}  // namespace velun::fw::gtk
