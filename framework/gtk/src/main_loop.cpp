#include "main_loop.hpp"

#include <gtk/gtk.h>

#include <utility>

namespace velun::fw::gtk {

MainLoop::~MainLoop() { drop_queue(); }

void MainLoop::attach() { m_main_thread.store(std::this_thread::get_id()); }

bool MainLoop::is_main_thread() const { return std::this_thread::get_id() == m_main_thread.load(); }

bool MainLoop::post(std::function<void()> task) {
  std::lock_guard lock(m_mutex);
  if (m_ended) return false;
  m_tasks.push_back(std::move(task));
  // An idle source rather than g_main_context_invoke: invoke runs the task at once, on the
  // calling thread, whenever that thread can own the context (before the loop runs, or from the
  // main thread), and callers rely on a posted task running later on the main thread.
  if (m_source == 0)
    m_source = g_idle_add_full(G_PRIORITY_DEFAULT, &MainLoop::dispatch_cb, this, nullptr);
  return true;
}

int MainLoop::dispatch_cb(void* self) {
  auto* loop = static_cast<MainLoop*>(self);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(loop->m_mutex);
    tasks.swap(loop->m_tasks);
    loop->m_source = 0;
  }
  for (auto& task : tasks) task();
  return G_SOURCE_REMOVE;
}

int MainLoop::run(std::function<void()> on_started) {
  if (!m_quit_early) {
    m_running = true;
    auto* started = new std::function<void()>(std::move(on_started));
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        started, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    gtk_main();
    m_running = false;
  }
  drop_queue();
  return m_exit_code;
}

void MainLoop::quit(int code) {
  m_exit_code = code;
  if (m_running) {
    gtk_main_quit();
  } else {
    m_quit_early = true;
  }
}

void MainLoop::drop_queue() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_ended = true;
    dropped.swap(m_tasks);
    if (m_source != 0) g_source_remove(std::exchange(m_source, 0));
  }
  // The closures are destroyed outside the lock: their captures may post again (and be refused).
}

}  // namespace velun::fw::gtk

namespace velun::fw::gtk {

IdleQueue::~IdleQueue() {
  if (m_source != 0) g_source_remove(m_source);
}

void IdleQueue::defer(std::function<void()> work) {
  m_work.push_back(std::move(work));
  if (m_source == 0)
    m_source = g_idle_add_full(G_PRIORITY_DEFAULT, &IdleQueue::dispatch_cb, this, nullptr);
}

int IdleQueue::dispatch_cb(void* self) {
  auto* queue = static_cast<IdleQueue*>(self);
  queue->m_source = 0;
  auto work = std::exchange(queue->m_work, {});
  for (auto& item : work) item();
  return G_SOURCE_REMOVE;
}

}  // namespace velun::fw::gtk
