// Child processes whose run time is bounded, so that a tool that never ends cannot hold a pass
// for good. A child that overstays its limit is killed and reaped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "os/process.hpp"

namespace velun {

// "timed out after 60 s" (whole seconds) or "timed out after 250 ms".
std::string timed_out_text(std::chrono::milliseconds limit);

// Reads the piped streams of a child on threads of their own, so the caller can stop waiting
// at a deadline even when some other process keeps the pipe open.
class ChildStreams {
 public:
  // Starts one reader per piped stream ("velun-pipe" threads). The readers share the child.
  [[nodiscard]] static Result<std::shared_ptr<ChildStreams>> start(std::shared_ptr<os::Child> child,
                                                                   bool out, bool err);
  // True once every reader has reached the end of its stream; false when the deadline came first.
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  // The stream's bytes, or the read failure; empty for a stream that was not read.
  [[nodiscard]] Result<std::string> out() const;
  [[nodiscard]] Result<std::string> err() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_done;
  int m_pending = 0;
  Result<std::string> m_out{std::string{}};
  Result<std::string> m_err{std::string{}};
};

// Kills the child (a failure to send the signal is ignored) and waits for it, so it leaves no
// zombie behind.
void kill_and_reap(os::Child& child);

// Waits for a started child to end while reading the streams it was given as pipes. When
// `limit` passes first, the child is killed and reaped and the result is the failure
// timed_out_text(limit).
[[nodiscard]] Result<os::Output> finish_with_limit(os::Child child, bool out, bool err,
                                                   std::chrono::milliseconds limit);
// Starts the child and finishes it as above; a failure to start it is the system's error text.
[[nodiscard]] Result<os::Output> run_with_limit(const os::SpawnOptions& options,
                                                std::chrono::milliseconds limit);

}  // namespace velun
