// Window and web-view requests: handled at once on the main thread, posted from others, property
// reads answered by the main thread, close always queued, and the registry seen from any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "mock_app.hpp"

namespace velun::fw {
namespace {

using testing::MockApp;
using Names = std::vector<std::string>;

// Runs body on another thread and returns its result once it is done, while the main thread
// serves the mock's queue.
template <class Body>
auto from_other_thread(MockBackend& mock, Body body) {
  using R = decltype(body());
  // An optional, because the body's result type may have no default constructor. It is filled only
  // on the worker.
  std::optional<R> result;
  std::atomic<bool> done{false};
  // The thread captures locals by reference, which is sound only because it is joined before this
  // function returns.
  std::thread thread([&] {
    result.emplace(body());
    done = true;
  });
  // The main thread serves the mock's queue until the body is done, so reads that wait for the
  // main thread can be answered. served is false if draining stopped first.
  bool served = mock.drain_until([&] { return done.load(); });
  thread.join();
  EXPECT_TRUE(served);
  return std::move(*result);
}

TEST(Requests, OnTheMainThreadTheyAreHandledAtOnce) {
  MockApp t;
  Window window = t.open("window-1");
  ASSERT_TRUE(window.unminimize());
  ASSERT_TRUE(window.show());
  ASSERT_TRUE(window.focus());
  ASSERT_TRUE(window.set_title("Hello"));
  // Each request reached the mock at once and in call order, and nothing was left in the queue.
  EXPECT_EQ(t.mock->requests_of("window-1"), (Names{"Unminimize", "Show", "Focus", "SetTitle"}));
  EXPECT_EQ(t.mock->window("window-1")->title, "Hello");
  EXPECT_EQ(t.mock->queued(), 0U);
}

TEST(Requests, FromAnotherThreadTheyArePostedAndSucceedOnceQueued) {
  MockApp t;
  Window window = t.open("window-1");
  Webview view = window.webviews().at(0);
  std::thread([&] {
    EXPECT_TRUE(window.show());
    EXPECT_TRUE(view.eval("1 + 1"));
    // Each request returns success as soon as it is queued, not once it has run.
    EXPECT_TRUE(window.set_badge_count(3));
  }).join();
  EXPECT_TRUE(t.mock->requests().empty()) << "nothing may run before the main thread does";
  // drain reports three requests run, one for each call made on the worker.
  EXPECT_EQ(t.mock->drain(), 3U);
  EXPECT_EQ(t.mock->requests_of("window-1"), (Names{"Show", "Eval", "Badge"}));
  EXPECT_EQ(t.mock->scripts_of("window-1"), (Names{"1 + 1"}));
  EXPECT_EQ(t.mock->window("window-1")->badge, 3);
}

TEST(Requests, PropertyReadsFromAnotherThreadWaitForTheMainThread) {
  MockApp t;
  Window window = t.open("window-1", WebviewUrl::external("http://127.0.0.1:4321/d/abc"));
  t.mock->set_scale_factor("window-1", 2.0);
  t.mock->set_fullscreen("window-1", true);

  // A read from another thread blocks until the main thread answers, so it has to go through
  // from_other_thread. Without serving the queue it would never return. The mock's window size is
  // 800 by 600.
  auto size = from_other_thread(*t.mock, [&] { return window.inner_size(); });
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 800U);
  EXPECT_EQ(size->height, 600U);
  EXPECT_EQ(from_other_thread(*t.mock, [&] { return window.scale_factor(); }), 2.0);
  EXPECT_EQ(from_other_thread(*t.mock, [&] { return window.is_fullscreen(); }), true);
  EXPECT_EQ(from_other_thread(*t.mock, [&] { return window.webviews().at(0).url(); }),
            "http://127.0.0.1:4321/d/abc");
}

TEST(Requests, CloseIsQueuedEvenOnTheMainThread) {
  std::vector<std::string> seen;
  AppBuilder builder;
  builder.on_window_event([&](const Window& w, const WindowEvent& e) {
    if (std::holds_alternative<CloseRequested>(e)) seen.push_back(w.label() + " close requested");
    if (std::holds_alternative<Destroyed>(e)) seen.push_back(w.label() + " destroyed");
  });
  MockApp t(std::move(builder));
  Window first = t.open("window-1");
  t.open("window-2");

  // Even on the main thread a close only queues the request. The window, and the seen list, stay
  // as they are until drain.
  ASSERT_TRUE(first.close());
  EXPECT_TRUE(t.mock->window("window-1")) << "a close must wait for the loop";
  EXPECT_TRUE(seen.empty());
  t.mock->drain();
  // The close passes through CloseRequested and then Destroyed, and the window's web view leaves
  // the registry along with it.
  EXPECT_EQ(seen, (Names{"window-1 close requested", "window-1 destroyed"}));
  EXPECT_FALSE(t.mock->window("window-1"));
  EXPECT_FALSE(t.handle.window("window-1"));
  EXPECT_FALSE(t.handle.webview("window-1")) << "the window's web views leave the registry too";

  Webview view = t.handle.webview("window-2").value();
  // Closing only the web view removes it from the registry after drain, and its window stays.
  ASSERT_TRUE(view.close());
  EXPECT_TRUE(t.handle.webview("window-2"));
  t.mock->drain();
  EXPECT_FALSE(t.handle.webview("window-2"));
  EXPECT_TRUE(t.handle.window("window-2"));
}

TEST(Requests, AVanishedLabelFailsQuietly) {
  MockApp t;
  Window gone(t.handle, "window-9");
  auto shown = gone.show();
  ASSERT_FALSE(shown);
  // On the main thread, a request to a missing label fails at once, and the error text names the
  // label.
  EXPECT_NE(shown.error().text.find("window-9"), std::string::npos);
  EXPECT_FALSE(Webview(t.handle, "window-9").url());
  EXPECT_FALSE(gone.is_focused());
  // From another thread the request is queued and dropped when the main thread finds no target.
  std::thread([&] { EXPECT_TRUE(gone.focus()); }).join();
  t.mock->drain();
  EXPECT_TRUE(t.mock->requests().empty());
  EXPECT_FALSE(from_other_thread(*t.mock, [&] { return gone.inner_size(); }));
}

// Once a window has closed, the core answers every request and read by its labels with its own
// text; the backend is never asked (the in-memory one would end the process).
TEST(Requests, AClosedWindowsLabelsAnswerWithTheCoresText) {
  MockApp t;
  Window window = t.open("window-1");
  Webview view = window.webviews().at(0);
  t.open("window-2");  // the run goes on
  t.mock->close_window_by_user("window-1");
  ASSERT_FALSE(t.handle.window("window-1"));

  const std::string no_window = "no window with the label `window-1`";
  const std::string no_webview = "no webview with the label `window-1`";
  // Turns a result into "ok" or its error text, so one comparison covers every kind of result.
  auto text = [](const auto& result) { return result ? std::string("ok") : result.error().text; };
  struct Case {
    const char* name;
    std::function<std::string()> call;
    // A reference to no_window or no_webview, which outlive the cases array.
    const std::string& expected;
  };
  const Case cases[] = {
      {"show", [&] { return text(window.show()); }, no_window},
      {"set_title", [&] { return text(window.set_title("t")); }, no_window},
      {"set_badge_count", [&] { return text(window.set_badge_count(3)); }, no_window},
      {"order_front", [&] { return text(window.order_front()); }, no_window},
      {"inner_size", [&] { return text(window.inner_size()); }, no_window},
      {"scale_factor", [&] { return text(window.scale_factor()); }, no_window},
      {"is_fullscreen", [&] { return text(window.is_fullscreen()); }, no_window},
      {"add_child_webview",
       [&] {
         WebviewOptions child;
         child.label = "window-1-tab";
         return text(window.add_child_webview(child, {}));
       },
       no_window},
      {"navigate", [&] { return text(view.navigate("http://127.0.0.1:1/")); }, no_webview},
      {"eval", [&] { return text(view.eval("1")); }, no_webview},
      {"raise", [&] { return text(view.raise()); }, no_webview},
      {"url", [&] { return text(view.url()); }, no_webview},
  };
  // Each call on a label that has closed returns the core's text, the window one or the web view
  // one according to the handle.
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  // Registering an observer on a closed window fails too.
  EXPECT_FALSE(window.observe_full_screen([](const Window&, bool) {}));
  t.mock->drain();
  // After drain, not one request for the closed label has reached the backend.
  EXPECT_EQ(t.mock->requests_of("window-1"), Names{});
}

TEST(Requests, EveryRequestFailsOnceTheLoopHasEnded) {
  MockApp t;
  Window window = t.open("window-1");
  Webview view = window.webviews().at(0);
  // Ends the loop with code 0, so that every request below meets an ended loop.
  ASSERT_TRUE(t.handle.request_exit(0));
  t.mock->drain();
  ASSERT_EQ(t.mock->exit_code(), 0);
  EXPECT_EQ(t.events.back(), "Exit");

  EXPECT_FALSE(window.show());
  EXPECT_FALSE(window.close());
  EXPECT_FALSE(view.eval("1"));
  EXPECT_FALSE(view.url());
  // After the end, posting work, asking to exit again and creating a window are all refused as
  // well.
  EXPECT_FALSE(t.handle.post([] {}));
  EXPECT_FALSE(t.handle.request_exit(0));
  WindowOptions options;
  options.label = "window-2";
  EXPECT_FALSE(t.handle.create_window(options));
  // A worker thread is refused too, for writes and reads alike, instead of waiting on a loop that
  // no longer runs.
  std::thread([&] {
    EXPECT_FALSE(window.show());
    EXPECT_FALSE(window.inner_size());
  }).join();
}

TEST(Requests, ACreateOffTheMainThreadIsHandedOverAndAwaited) {
  MockApp t;
  // A create called off the main thread is handed over to the main thread and waited for. It
  // returns the created window, titled, whose web view uses the default embedded index address.
  auto created = from_other_thread(*t.mock, [&] {
    WindowOptions options;
    options.label = "update";
    options.title = "Update";
    return t.handle.create_window(options, WebviewOptions{});
  });
  ASSERT_TRUE(created) << created.error().text;
  EXPECT_EQ(t.mock->window("update")->title, "Update");
  EXPECT_EQ(t.mock->webview("update")->url, "app://localhost/index.html");
}

TEST(Requests, LabelsAreUnique) {
  MockApp t;
  Window window = t.open("update");
  WindowOptions options;
  options.label = "update";
  // The window label "update" is already taken by the window that open created.
  auto again = t.handle.create_window(options);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "a window with the label `update` already exists");

  WebviewOptions child;
  child.label = "update";
  // Window labels and web view labels are checked separately. This fails only because open already
  // gave the window's own web view the label "update".
  auto duplicate = window.add_child_webview(child, {});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text, "a webview with the label `update` already exists");
  // The failed attempts left the registry as it was.
  EXPECT_EQ(window.webviews().size(), 1U);
  EXPECT_EQ(t.mock->window_labels(), (Names{"update"}));
}

TEST(Requests, ChildWebviewsKeepCreationOrderAndStacking) {
  MockApp t;
  WindowOptions options;
  options.label = "window-1";
  Window window = t.handle.create_window(options).value();
  for (const char* label : {"window-1-tab-1", "window-1-tab-2", "window-1-tab-3"}) {
    WebviewOptions child;
    child.label = label;
    child.url = WebviewUrl::external("http://127.0.0.1:1/");
    ASSERT_TRUE(window.add_child_webview(child, {0, 0, 800, 600}));
  }
  // Raising puts tab-1 on top. The registry keeps creation order, while the mock's stacking list
  // ends with the topmost web view, so tab-1 moves to the end.
  ASSERT_TRUE(Webview(t.handle, "window-1-tab-1").raise());
  Names registry;
  for (const auto& view : window.webviews()) registry.push_back(view.label());
  EXPECT_EQ(registry, (Names{"window-1-tab-1", "window-1-tab-2", "window-1-tab-3"}));
  EXPECT_EQ(t.mock->window("window-1")->webviews,
            (Names{"window-1-tab-2", "window-1-tab-3", "window-1-tab-1"}));
  EXPECT_EQ(Webview(t.handle, "window-1-tab-2").window()->label(), "window-1");
}

TEST(Requests, TheRegistryAnswersFromOtherThreadsWithoutTheMainThread) {
  MockApp t;
  t.open("window-1");
  t.open("window-2");
  std::thread([&] {
    EXPECT_TRUE(t.handle.window("window-2"));
    EXPECT_FALSE(t.handle.window("window-3"));
    EXPECT_EQ(t.handle.windows().size(), 2U);
    EXPECT_EQ(t.handle.webviews().size(), 2U);
    auto view = t.handle.webview("window-1");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->window()->label(), "window-1");
  }).join();
  // Lookups in the registry are answered on the calling thread, so nothing was queued for the main
  // thread.
  EXPECT_EQ(t.mock->queued(), 0U);
}

TEST(Requests, FullScreenObserversOnlyFromTheMainThread) {
  MockApp t;
  Window window = t.open("window-1");
  std::vector<bool> changes;
  std::thread([&] {
    // Registering an observer from another thread is refused, so this lambda is never called.
    EXPECT_FALSE(window.observe_full_screen([&](const Window&, bool e) { changes.push_back(e); }));
  }).join();
  ASSERT_TRUE(window.observe_full_screen([&](const Window& w, bool entering) {
    EXPECT_EQ(w.label(), "window-1");
    changes.push_back(entering);
  }));
  // The observer is called synchronously on each change, in order: entering and then leaving.
  t.mock->set_fullscreen("window-1", true);
  t.mock->set_fullscreen("window-1", false);
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST(Requests, PostRunsOnTheMainThreadInOrder) {
  MockApp t;
  std::vector<int> order;
  std::thread([&] {
    EXPECT_TRUE(t.handle.post([&] {
      EXPECT_TRUE(t.handle.on_main_thread());
      order.push_back(1);
    }));
    EXPECT_TRUE(t.handle.post([&] { order.push_back(2); }));
  }).join();
  t.mock->drain();
  // Posts from one thread run on the main thread during drain, in the order they were posted.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace velun::fw
