/*
 * Runs a child process under one time limit. ChildStreams drains each piped stream on its own
 * detached thread, and each reader lowers a pending count under a mutex, so the owner can wait on
 * a condition variable with a deadline. finish_with_limit waits for the streams first, then polls
 * the child's exit with growing sleeps. Whenever the deadline passes or a wait fails, it kills and
 * reaps the child. run_with_limit spawns the child and takes the pipe choices from its options.
 */
#include "server/bounded_run.hpp"

#include <algorithm>

#include "base/thread.hpp"

namespace velun {

using Clock = std::chrono::steady_clock;

std::string timed_out_text(std::chrono::milliseconds limit) {
  // 60000 ms gives "60 s"; 1500 ms is not whole seconds and gives "1500 ms".
  if (limit.count() % 1000 == 0)
    return "timed out after " + std::to_string(limit.count() / 1000) + " s";
  return "timed out after " + std::to_string(limit.count()) + " ms";
}

Result<std::shared_ptr<ChildStreams>> ChildStreams::start(std::shared_ptr<os::Child> child,
                                                          bool out, bool err) {
  auto streams = std::make_shared<ChildStreams>();
  // The count is set before any reader starts, so wait_until cannot see zero while a stream is
  // still unread; with neither stream piped it stays zero.
  streams->m_pending = (out ? 1 : 0) + (err ? 1 : 0);
  const auto start_reader = [&](bool is_out) -> Result<void> {
    // Each reader touches only its own pipe of the child; the owner only waits and kills.
    return spawn_detached("velun-pipe", [streams, child, is_out] {
      Result<std::string> bytes =
          is_out ? child->read_stdout_to_end() : child->read_stderr_to_end();
      std::lock_guard lock(streams->m_mutex);
      (is_out ? streams->m_out : streams->m_err) = std::move(bytes);
      --streams->m_pending;
      streams->m_done.notify_all();
    });
  };
  if (out) {
    if (auto started = start_reader(true); !started) return fail(started.error());
  }
  if (err) {
    if (auto started = start_reader(false); !started) {
      // The stdout reader runs on; it ends with the child's stream.
      return fail(started.error());
    }
  }
  return streams;
}

bool ChildStreams::wait_until(Clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  // The predicate guards against spurious wakeups and returns true at once when nothing was piped.
  return m_done.wait_until(lock, deadline, [this] { return m_pending == 0; });
}

Result<std::string> ChildStreams::out() const {
  std::lock_guard lock(m_mutex);
  // Returns a copy taken under the lock, since a reader may still be writing the other stream.
  return m_out;
}

Result<std::string> ChildStreams::err() const {
  std::lock_guard lock(m_mutex);
  return m_err;
}

void kill_and_reap(os::Child& child) {
  (void)child.kill();
  (void)child.wait();
}

Result<os::Output> finish_with_limit(os::Child started, bool out, bool err,
                                     std::chrono::milliseconds limit) {
  // The deadline is fixed once, so the wait for the streams and the exit polling share one budget
  // rather than each getting the full limit.
  const Clock::time_point deadline = Clock::now() + limit;
  auto child = std::make_shared<os::Child>(std::move(started));
  auto streams = ChildStreams::start(child, out, err);
  if (!streams) {
    kill_and_reap(*child);
    return fail(streams.error());
  }
  if (!(*streams)->wait_until(deadline)) {
    kill_and_reap(*child);
    return fail(timed_out_text(limit));
  }

  // The streams have ended; the child usually ends a moment later, but one that closed its
  // output and runs on must not hold the caller past the deadline either.
  auto pause = std::chrono::milliseconds(1);
  std::optional<os::ExitStatus> status;
  for (;;) {
    auto waited = child->try_wait();
    if (!waited) {
      kill_and_reap(*child);
      return fail(waited.error());
    }
    if (*waited) {
      status = **waited;
      break;
    }
    if (Clock::now() >= deadline) {
      kill_and_reap(*child);
      return fail(timed_out_text(limit));
    }
    // Sleeps go 1, 2, 4, 8, 16, then 20 ms each, and never run past the deadline.
    os::sleep_for(std::min<std::chrono::nanoseconds>(pause, deadline - Clock::now()));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }

  os::Output output;
  output.status = *status;
  // A failed read of either stream becomes the result even though the child has already exited.
  output.out = VELUN_TRY((*streams)->out());
  output.err = VELUN_TRY((*streams)->err());
  return output;
}

Result<os::Output> run_with_limit(const os::SpawnOptions& options,
                                  std::chrono::milliseconds limit) {
  os::Child child = VELUN_TRY(os::spawn(options));
  return finish_with_limit(std::move(child), options.out == os::Stdio::Pipe,
                           options.err == os::Stdio::Pipe, limit);
}

}  // namespace velun
