// The asynchronous runtime: a worker pool for tasks and a blocking pool for jobs that a task
// awaits without holding a worker. Threads are named "velun-worker" and "velun-blocking".
#pragma once

#include <functional>
#include <memory>

namespace velun::fw {

class Runtime {
 public:
  Runtime();
  ~Runtime();  // stops both pools and joins their threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Stops both pools: tasks not yet started are dropped, and so are later ones. Waits a short
  // while for running tasks; threads still busy then, the calling thread and threads parked for
  // good (see park_forever) are left to the end of the process. Called once the loop has ended.
  void shutdown();
  // Blocks the calling thread for the rest of the process; shutdown() does not wait for it.
  [[noreturn]] void park_forever();

  // The worker threads (at least 2, one per core). Tasks start in the order they were spawned, so
  // once this many later tasks run at the same time, every earlier task has finished.
  static unsigned worker_count();

  // Runs task on a worker; nothing waits for it.
  void spawn(std::function<void()> task);
  // Runs job on the blocking pool, then continuation (with the job's result) on a worker.
  template <class Job, class Continuation>
  void spawn_blocking(Job job, Continuation continuation) {
    post_blocking([this, job = std::move(job), continuation = std::move(continuation)]() mutable {
      auto result = job();
      spawn([continuation = std::move(continuation), result = std::move(result)]() mutable {
        continuation(std::move(result));
      });
    });
  }

 private:
  void post_blocking(std::function<void()> job);
  struct Pools;
  std::unique_ptr<Pools> m_pools;
};

}  // namespace velun::fw
