#include "framework/runtime.hpp"

#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/thread.hpp"

namespace velun::fw {

namespace {

constexpr unsigned kBlockingThreads = 8;
// How long the end of the run waits for tasks that are still running before it leaves them.
constexpr auto kShutdownGrace = std::chrono::seconds(2);

// One io_context served by a fixed set of named threads. Each thread owns a share of its pool, so
// a thread left running at the end keeps the pool alive until it ends, and the last one frees it.
class Pool {
 public:
  Pool() : m_guard(asio::make_work_guard(m_context)) {}

  static std::shared_ptr<Pool> start(const std::string& name, unsigned size) {
    auto pool = std::make_shared<Pool>();
    pool->m_threads.reserve(size);
    for (unsigned i = 0; i < size; ++i) {
      pool->m_threads.emplace_back([pool, name] {
        name_this_thread(name);
        pool->m_context.run();
        {
          std::lock_guard lock(pool->m_mutex);
          pool->m_finished.insert(std::this_thread::get_id());
        }
        pool->m_finished_changed.notify_all();
      });
    }
    return pool;
  }

  void post(std::function<void()> task) { asio::post(m_context, std::move(task)); }

  // Stops the pool and joins the threads that end before the deadline. Threads in `leave`, the
  // calling thread and threads still busy are detached.
  void stop(const std::set<std::thread::id>& leave,
            std::chrono::steady_clock::time_point deadline) {
    m_guard.reset();
    m_context.stop();
    auto waited_for = [&](const std::thread& thread) {
      return thread.get_id() != std::this_thread::get_id() && !leave.contains(thread.get_id());
    };
    std::set<std::thread::id> finished;
    {
      std::unique_lock lock(m_mutex);
      m_finished_changed.wait_until(lock, deadline, [&] {
        return std::all_of(m_threads.begin(), m_threads.end(), [&](const std::thread& thread) {
          return !waited_for(thread) || m_finished.contains(thread.get_id());
        });
      });
      finished = m_finished;
    }
    for (auto& thread : m_threads) {
      if (finished.contains(thread.get_id())) {
        thread.join();
      } else {
        thread.detach();
      }
    }
    m_threads.clear();
  }

 private:
  asio::io_context m_context;
  asio::executor_work_guard<asio::io_context::executor_type> m_guard;
  std::mutex m_mutex;
  std::condition_variable m_finished_changed;
  std::set<std::thread::id> m_finished;
  std::vector<std::thread> m_threads;
};

}  // namespace

// The threads start with the first task, so an application that never uses the runtime (most
// tests) costs none.
struct Runtime::Pools {
  std::mutex mutex;
  std::shared_ptr<Pool> workers;
  std::shared_ptr<Pool> blocking;
  std::set<std::thread::id> parked;
  bool stopped = false;

  // The pool to post to, started on first use; none once stopped.
  Pool* get(bool blocking_pool) {
    std::lock_guard lock(mutex);
    if (stopped) return nullptr;
    auto& pool = blocking_pool ? blocking : workers;
    if (!pool) {
      pool = blocking_pool ? Pool::start("velun-blocking", kBlockingThreads)
                           : Pool::start("velun-worker", worker_count());
    }
    return pool.get();
  }
};

Runtime::Runtime() : m_pools(std::make_unique<Pools>()) {}

unsigned Runtime::worker_count() { return std::max(2U, std::thread::hardware_concurrency()); }

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  std::set<std::thread::id> parked;
  {
    std::lock_guard lock(m_pools->mutex);
    if (m_pools->stopped) return;
    m_pools->stopped = true;
    parked = m_pools->parked;
  }
  // Pools are only created before `stopped` is set, so they are stable from here on.
  auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
  if (m_pools->workers) m_pools->workers->stop(parked, deadline);
  if (m_pools->blocking) m_pools->blocking->stop(parked, deadline);
}

void Runtime::park_forever() {
  {
    std::lock_guard lock(m_pools->mutex);
    m_pools->parked.insert(std::this_thread::get_id());
  }
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  for (;;) never.wait(lock);
}

void Runtime::spawn(std::function<void()> task) {
  if (Pool* pool = m_pools->get(false)) pool->post(std::move(task));
}

void Runtime::post_blocking(std::function<void()> job) {
  if (Pool* pool = m_pools->get(true)) pool->post(std::move(job));
}

}  // namespace velun::fw
