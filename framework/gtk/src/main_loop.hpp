// The GLib main loop on the main thread and the hand-off of work to it from any thread.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velun::fw::gtk {

class MainLoop {
 public:
  MainLoop() = default;
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;
  ~MainLoop();

  // The calling thread becomes the main thread.
  void attach();
  [[nodiscard]] bool is_main_thread() const;
  // Any thread. Tasks run later on the main thread in the order posted, also when posted from
  // the main thread itself; false once the loop has ended.
  bool post(std::function<void()> task);
  // Runs until quit(); on_started runs first thing inside the loop. Tasks still queued when the
  // loop ends are dropped.
  int run(std::function<void()> on_started);
  void quit(int code);

 private:
  static int dispatch_cb(void* self);
  void drop_queue();

  std::atomic<std::thread::id> m_main_thread{};
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_tasks;  // under m_mutex
  unsigned m_source = 0;                      // under m_mutex
  bool m_ended = false;                       // under m_mutex
  bool m_running = false;
  bool m_quit_early = false;
  int m_exit_code = 0;
};

}  // namespace velun::fw::gtk

namespace velun::fw::gtk {

// Main-thread work deferred to the loop's next turn, such as tearing down a widget outside its
// own signal handler. Pending work is dropped with the queue.
class IdleQueue {
 public:
  IdleQueue() = default;
  IdleQueue(const IdleQueue&) = delete;
  IdleQueue& operator=(const IdleQueue&) = delete;
  ~IdleQueue();

  void defer(std::function<void()> work);

 private:
  static int dispatch_cb(void* self);
  std::deque<std::function<void()>> m_work;
  unsigned m_source = 0;
};

}  // namespace velun::fw::gtk
