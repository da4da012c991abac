// The control connections being served. Their number is bounded so that a flood of them cannot
// take the descriptors the windows and the engine need; at the bound the connection idle longest
// is closed to make room, so a leaked or stopped client never keeps the tool waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "os/socket.hpp"

namespace velun {

class ConnectionRoster : public std::enable_shared_from_this<ConnectionRoster> {
  using Clock = std::chrono::steady_clock;

  // What a connection's thread is doing, as the accept thread sees it.
  enum class Activity : std::uint8_t {
    Waiting,  // for the first byte of a request
    Reading,  // the rest of a line begun
    Working,  // on a line, or writing its reply: never closed
  };

  // The marks are written by the connection's own thread without a lock, so that a request
  // never waits for another connection's; each entry has cache lines of its own, so that
  // connections' marks never share one.
  struct alignas(64) Entry {
    Entry(const os::UnixStream& connection, Clock::time_point now)
        : stream(&connection), last_bytes(now) {}
    const os::UnixStream* stream;
    std::atomic<Activity> activity{Activity::Waiting};
    // When its last bytes came (or it came): ordering among idle ones, and a stall's start.
    std::atomic<Clock::time_point> last_bytes;
    std::atomic<bool> closing{false};  // set under the roster's mutex
  };
  static_assert(std::atomic<Clock::time_point>::is_always_lock_free);

 public:
  // One connection's place in the roster, held by its thread and told of its reads. It must go
  // before the stream is closed: the roster may end the stream's reading until then.
  class Member final : public os::ReadWatcher {
   public:
    Member(std::shared_ptr<ConnectionRoster> roster, std::list<Entry>::iterator entry);
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;
    ~Member();
    void waiting(bool partial) override;
    void received() override;
    // The roster ended this connection's reading to make room: a line cut short by that is not
    // the tool's.
    [[nodiscard]] bool closing() const;

   private:
    std::shared_ptr<ConnectionRoster> m_roster;
    std::list<Entry>::iterator m_entry;
  };

  // `stall`: a line begun that gets no byte for this long makes its connection count as idle.
  ConnectionRoster(std::size_t bound, std::chrono::milliseconds stall)
      : m_bound(bound), m_stall(stall) {}

  // Connections open at most for a given bound: those served, and an eighth more that are still
  // closing.
  static constexpr std::size_t most_open(std::size_t bound) { return bound + bound / 8 + 1; }

  // Enters an accepted connection, idle. At the bound it first ends the reading of the idle or
  // stalled connection whose last bytes are the oldest (the requests it has sent are still
  // answered); while every connection is in the middle of a request, or too many are still
  // closing, it waits.
  [[nodiscard]] std::unique_ptr<Member> admit(const os::UnixStream& stream);

 private:
  // The connection to close for a newcomer, or end(); `recheck` is brought forward to when a
  // line now making progress would count as stalled.
  std::list<Entry>::iterator idle_longest(Clock::time_point now, Clock::time_point& recheck);

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::list<Entry> m_entries;
  std::size_t m_closing = 0;
  const std::size_t m_bound;
  const std::chrono::milliseconds m_stall;
};

}  // namespace velun
