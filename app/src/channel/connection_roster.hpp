// The control connections being served. Their number is bounded so that a flood of them cannot
// take the descriptors the windows and the engine need; at the bound the connection idle longest
// is closed to make room, so a leaked or stopped client never keeps the tool waiting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "os/socket.hpp"

namespace velun {

class ConnectionRoster : public std::enable_shared_from_this<ConnectionRoster> {
  struct Entry {
    const os::UnixStream* stream;
    bool busy = false;
    bool closing = false;
    std::uint64_t last_used = 0;  // when its last request began, or it came
  };

 public:
  // One connection's place in the roster, held by its thread. It must go before the stream is
  // closed: the roster may end the stream's reading until then.
  class Member {
   public:
    Member(std::shared_ptr<ConnectionRoster> roster, std::list<Entry>::iterator entry);
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;
    ~Member();
    // A request is in progress from its first byte until its reply is written: never closed.
    void busy();
    void idle();
    // The roster ended this connection's reading to make room: a line cut short by that is not
    // the tool's.
    [[nodiscard]] bool closing() const;

   private:
    std::shared_ptr<ConnectionRoster> m_roster;
    std::list<Entry>::iterator m_entry;
  };

  explicit ConnectionRoster(std::size_t bound) : m_bound(bound) {}

  // Connections open at most for a given bound: those served, and an eighth more that are still
  // closing.
  static constexpr std::size_t most_open(std::size_t bound) { return bound + bound / 8 + 1; }

  // Enters an accepted connection, idle. At the bound it first ends the reading of the idle
  // connection whose last request is the oldest (the requests it has sent are still answered);
  // while every connection is in the middle of a request, or too many are still closing, it
  // waits.
  [[nodiscard]] std::unique_ptr<Member> admit(const os::UnixStream& stream);

 private:
  std::list<Entry>::iterator idle_longest();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::list<Entry> m_entries;
  std::size_t m_closing = 0;
  std::uint64_t m_clock = 0;
  const std::size_t m_bound;
};

}  // namespace velun
