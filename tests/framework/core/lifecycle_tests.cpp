// Build, setup, run events and the end of the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "mock_app.hpp"

namespace velun::fw {
namespace {

using testing::MockApp;
using Names = std::vector<std::string>;

// A state type for the manage calls; its value shows which registration won.
struct Counter {
  int value = 0;
};

// Refuses an exit request without a code, as a program that lives on with no window does.
void refuse_exit_without_code(RunEvent& event) {
  // Only a request with no code is prevented. A request with a code, such as request_exit(5),
  // passes through.
  if (auto* request = std::get_if<ExitRequested>(&event); request && !request->code())
    request->prevent();
}

TEST(Lifecycle, SetupRunsOnceBeforeReadyAndMenuAtBuild) {
  Names order;
  AppBuilder builder;
  // Two registrations of the same type. The menu builder below sees 7, so the first one stands.
  builder.manage<Counter>(Counter{7})
      .manage<Counter>(Counter{8})
      .menu([&](const AppHandle& app) -> Result<MenuBar> {
        order.push_back("menu");
        EXPECT_EQ(app.state<Counter>().value, 7) << "a second registration is ignored";
        MenuBar bar;
        bar.submenus.push_back(Submenu{
            "File", true, std::nullopt, {OwnItem{"new-window", "New", true, std::nullopt}}});
        return bar;
      })
      .setup([&](const AppHandle& app) -> Result<void> {
        order.push_back("setup");
        EXPECT_TRUE(app.on_main_thread());
        return {};
      });
  // Every run event is recorded by name next to the menu and setup markers. The expected order
  // (menu, setup, Ready) shows that the menu is built first, setup runs next, and Ready comes
  // last.
  MockApp t(std::move(builder), {},
            [&](RunEvent& event) { order.push_back(MockApp::name_of(event)); });
  EXPECT_EQ(order, (Names{"menu", "setup", "Ready"}));
  ASSERT_TRUE(t.mock->menu());
  EXPECT_EQ(t.mock->menu()->submenus.at(0).title, "File");
  // After the build a further manage of a type already held is refused, and the first value stays.
  EXPECT_FALSE(t.handle.manage<Counter>(Counter{9}));
  EXPECT_EQ(t.handle.try_state<Counter>()->value, 7);
}

// Handlers the application owns hold it weakly: they reach it while it exists and never keep it.
TEST(Lifecycle, AWeakHandleReachesTheAppOnlyWhileItExists) {
  // A default-constructed weak handle locks to nothing.
  EXPECT_FALSE(WeakAppHandle().lock());
  WeakAppHandle weak;
  {
    AppBuilder builder;
    builder.manage<Counter>(Counter{7});
    MockApp t(std::move(builder));
    weak = t.handle.weak();
    auto locked = weak.lock();
    ASSERT_TRUE(locked);
    locked->state<Counter>().value = 8;
    EXPECT_EQ(t.handle.state<Counter>().value, 8);
  }
  // The MockApp and its app were destroyed at the end of the block, so the weak handle no longer
  // reaches them.
  EXPECT_FALSE(weak.lock());
}

TEST(Lifecycle, AMenuBuilderErrorFailsTheBuild) {
  AppBuilder builder;
  builder.menu([](const AppHandle&) -> Result<MenuBar> { return fail("no menu today"); });
  // Builds directly rather than through MockApp, because MockApp would report the failed build as
  // a test failure.
  auto app = builder.build(std::make_unique<MockBackend>(), {});
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().text, "no menu today");
}

// Closing the last window asks for an exit without a code. The handler refuses it, so no Exit
// follows, no exit code is set, and the loop still accepts posts.
TEST(Lifecycle, ARefusedExitRequestKeepsTheLoop) {
  MockApp t({}, {}, refuse_exit_without_code);
  t.open("window-1");
  t.mock->close_window_by_user("window-1");
  t.mock->drain();
  EXPECT_EQ(t.events, (Names{"Ready", "ExitRequested"}));
  EXPECT_FALSE(t.mock->exit_code());
  EXPECT_TRUE(t.handle.post([] {}));
  // The program lives on with no window and can open one again.
  t.mock->reopen(false);
  // A reopen with no visible windows is recorded under the plain name.
  EXPECT_EQ(t.events.back(), "Reopen");
}

TEST(Lifecycle, AnExitRequestWithACodePasses) {
  MockApp t({}, {}, refuse_exit_without_code);
  // The request comes from a worker thread, so it only runs once drain serves the queue. The code
  // 5 appears in the event name and becomes the exit code.
  std::thread([&] { EXPECT_TRUE(t.handle.request_exit(5)); }).join();
  t.mock->drain();
  EXPECT_EQ(t.events, (Names{"Ready", "ExitRequested(5)", "Exit"}));
  EXPECT_EQ(t.mock->exit_code(), 5);
}

TEST(Lifecycle, WithoutAHandlerTheLastWindowEndsTheLoop) {
  MockApp t;
  t.open("window-1");
  t.mock->close_window_by_user("window-1");
  // With no run-event handler to prevent it, closing the last window produces ExitRequested and
  // then Exit at once, and the exit code is 0.
  EXPECT_EQ(t.events, (Names{"Ready", "ExitRequested", "Exit"}));
  EXPECT_EQ(t.mock->exit_code(), 0);
}

TEST(Lifecycle, RunBlocksUntilTheLoopEndsAndServesOtherThreads) {
  auto owned = std::make_unique<MockBackend>();
  std::atomic<bool> ready{false};
  AppBuilder builder;
  builder.setup([&](const AppHandle& app) -> Result<void> {
    WindowOptions options;
    options.label = "window-1";
    VELUN_TRY(app.create_window(options, WebviewOptions{}));
    return {};
  });
  auto app = builder.build(std::move(owned), {});
  ASSERT_TRUE(app);
  AppHandle handle = app->handle();
  Names events;
  std::thread worker;
  // Here run is the real blocking loop, not the mock's start. The worker is spawned on Ready. It
  // reads the web view's address (the default embedded index) from off the main thread, then asks
  // for exit with code 3. That ends run, and run returns 3.
  int code = app->run([&](const AppHandle&, RunEvent& event) {
    events.push_back(MockApp::name_of(event));
    if (!std::holds_alternative<ReadyEvent>(event)) return;
    worker = std::thread([handle] {
      // A property read from a worker is answered by the running loop.
      auto url = handle.webview("window-1")->url();
      EXPECT_EQ(url, "app://localhost/index.html");
      EXPECT_TRUE(handle.request_exit(3));
    });
  });
  // The worker finishes before or right after the loop ends, and it must be joined before worker
  // is destroyed.
  worker.join();
  EXPECT_EQ(code, 3);
  EXPECT_EQ(events, (Names{"Ready", "ExitRequested(3)", "Exit"}));
  // Once run has returned, requests on the handle fail.
  EXPECT_FALSE(handle.window("window-1")->show());
}

TEST(Lifecycle, QuitFromTheMenuEndsTheLoopWithoutAnExitRequest) {
  AppBuilder builder;
  Names clicks;
  builder.on_menu_event(
      [&](const AppHandle&, const MenuEvent& event) { clicks.push_back(event.id); });
  MockApp t(std::move(builder), {}, refuse_exit_without_code);
  // The click reaches the on_menu_event handler, and the id it carries is the one given to
  // menu_click.
  t.mock->menu_click("new-window");
  EXPECT_EQ(clicks, (Names{"new-window"}));
  // Quitting through the host ends the loop straight away. No ExitRequested is raised, so the
  // refusing handler never gets a chance to keep the loop.
  t.mock->host()->quit();
  t.mock->drain();
  EXPECT_EQ(t.events, (Names{"Ready", "Exit"}));
}

TEST(Lifecycle, WindowEventsReachEveryListener) {
  Names seen;
  AppBuilder builder;
  builder.on_window_event([&](const Window& w, const WindowEvent& e) {
    if (auto* focus = std::get_if<Focused>(&e))
      seen.push_back(w.label() + (focus->focused ? " focused" : " blurred"));
  });
  builder.on_window_event([&](const Window&, const WindowEvent&) { seen.push_back("second"); });
  MockApp t(std::move(builder));
  t.open("window-1");
  t.open("window-2");
  t.mock->focus_window("window-2");
  t.mock->focus_window("window-1");
  // Each window event goes to every listener in the order they were registered. Focusing window-1
  // first blurs window-2, which is why there are six entries.
  EXPECT_EQ(seen, (Names{"window-2 focused", "second", "window-2 blurred", "second",
                         "window-1 focused", "second"}));
}

TEST(Lifecycle, DialogsAndActivationPolicyGoThroughTheMainThread) {
  AppBuilder builder;
  builder.dialog();
  MockApp t(std::move(builder));
  std::thread([&] {
    t.handle.message_dialog("velun", "the server does not answer yet");
    EXPECT_TRUE(t.handle.set_activation_policy(ActivationPolicy::Accessory));
  }).join();
  // The dialog and the policy change were requested off the main thread, so nothing happens before
  // drain runs them.
  EXPECT_TRUE(t.mock->dialogs().empty());
  t.mock->drain();
  ASSERT_EQ(t.mock->dialogs().size(), 1U);
  EXPECT_EQ(t.mock->dialogs()[0].second, "the server does not answer yet");
  EXPECT_EQ(t.mock->activation_policy(), ActivationPolicy::Accessory);
}

TEST(Lifecycle, RuntimeRunsTasksAndBlockingJobsOnNamedThreads) {
  MockApp t;
  std::atomic<bool> done{false};
  std::string job_thread;
  std::string continuation_thread;
  t.handle.runtime().spawn_blocking(
      [&] {
        char name[16] = {};
        // Thread names here are at most 16 bytes with the terminator, which is why the buffer has
        // that size.
        pthread_getname_np(pthread_self(), name, sizeof name);
        job_thread = name;
        return 42;
      },
      [&](int value) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        continuation_thread = name;
        EXPECT_EQ(value, 42);
        done = true;
      });
  // drain_until keeps serving the main thread until the continuation sets done. It returns false
  // if that never happens.
  ASSERT_TRUE(t.mock->drain_until([&] { return done.load(); }));
  // The blocking job and its continuation run on two different named threads, and the job's result
  // 42 is passed on to the continuation.
  EXPECT_EQ(job_thread, "velun-blocking");
  EXPECT_EQ(continuation_thread, "velun-worker");
}

TEST(Lifecycle, ARestartOnTheMockEndsTheRunWithoutStartingAProcess) {
  MockApp t;
  t.handle.runtime().spawn([handle = t.handle] { handle.restart(); });
  ASSERT_TRUE(t.mock->drain_until([&] { return t.mock->exit_code().has_value(); }));
  // A restart in the mock ends the run with exit code 2147483647 and sets a flag, without starting
  // any process.
  EXPECT_EQ(t.mock->exit_code(), 2147483647);
  EXPECT_TRUE(t.mock->restart_requested());
  EXPECT_EQ(t.events, (Names{"Ready", "ExitRequested(2147483647)", "Exit"}));
}

// This handler prevents only the exit request that carries the restart's code.
TEST(Lifecycle, ARefusedRestartLeavesAnOrdinaryExit) {
  MockApp t({}, {}, [](RunEvent& event) {
    if (auto* request = std::get_if<ExitRequested>(&event);
        request && request->code() == 2147483647)
      request->prevent();
  });
  t.handle.runtime().spawn([handle = t.handle] { handle.restart(); });
  // Two events means Ready plus the refused ExitRequested. The restart flag stays clear and the
  // loop keeps running, so a later ordinary exit with 0 still works.
  ASSERT_TRUE(t.mock->drain_until([&] { return t.events.size() == 2; }));
  EXPECT_FALSE(t.mock->restart_requested());
  ASSERT_TRUE(t.handle.request_exit(0));
  t.mock->drain();
  EXPECT_EQ(t.mock->exit_code(), 0);
}

TEST(Runtime, ShutdownDoesNotWaitForATaskThatKeepsRunning) {
  // The promises are shared pointers captured by value, so the stuck task can still be released
  // after the runtime has gone.
  auto stuck = std::make_shared<std::promise<void>>();
  auto started = std::make_shared<std::promise<void>>();
  auto released = stuck->get_future().share();
  std::atomic<bool> late_ran{false};
  {
    Runtime runtime;
    runtime.spawn([started, released] {
      started->set_value();
      released.wait();
    });
    started->get_future().wait();
    // Reaching the next lines proves that shutdown, and the destructor at the end of the block,
    // return while the task is still waiting.
    runtime.shutdown();  // returns although the task has not ended
    runtime.spawn([&] { late_ran = true; });
  }
  // Lets the stuck task finish, after the runtime is already gone.
  stuck->set_value();
  EXPECT_FALSE(late_ran.load()) << "a task spawned after shutdown never runs";
}

}  // namespace
}  // namespace velun::fw
