#include "channel/connection_roster.hpp"

#include <algorithm>

namespace velun {
namespace {

// A connection that got a whole line just as it was closed still answers it; a tool that then
// never reads must not hold its place for ever.
constexpr std::chrono::seconds CLOSING_WRITE_LIMIT{5};
// Connections tell no one when a request ends, so that a request takes no shared lock: while
// every one is in the middle of a request, the newcomer looks again this often.
constexpr std::chrono::milliseconds BUSY_RECHECK{10};

}  // namespace

ConnectionRoster::Member::Member(std::shared_ptr<ConnectionRoster> roster,
                                 std::list<Entry>::iterator entry)
    : m_roster(std::move(roster)), m_entry(entry) {}

ConnectionRoster::Member::~Member() {
  {
    std::lock_guard lock(m_roster->m_mutex);
    if (m_entry->closing.load(std::memory_order_relaxed)) --m_roster->m_closing;
    m_roster->m_entries.erase(m_entry);
  }
  m_roster->m_changed.notify_all();
}

void ConnectionRoster::Member::waiting(bool partial) {
  m_entry->activity.store(partial ? Activity::Reading : Activity::Waiting,
                          std::memory_order_release);
}

void ConnectionRoster::Member::received() {
  // Stamped as a request's bytes come, before its reply can reach the tool: a tool's requests on
  // several connections are ordered as it made them.
  m_entry->last_bytes.store(Clock::now(), std::memory_order_relaxed);
  m_entry->activity.store(Activity::Working, std::memory_order_release);
}

bool ConnectionRoster::Member::closing() const {
  return m_entry->closing.load(std::memory_order_acquire);
}

std::unique_ptr<ConnectionRoster::Member> ConnectionRoster::admit(const os::UnixStream& stream) {
  std::unique_lock lock(m_mutex);
  while (m_entries.size() >= m_bound) {
    if (m_entries.size() - m_closing < m_bound) {
      // Connections already closing make room as their threads end; a few may still be
      // ending while the newcomer is served, so that a flood is not served one exit at a time.
      if (m_entries.size() < most_open(m_bound)) break;
      m_changed.wait(lock);
      continue;
    }
    const auto now = Clock::now();
    auto recheck = now + BUSY_RECHECK;
    const auto victim = idle_longest(now, recheck);
    if (victim == m_entries.end()) {
      m_changed.wait_until(lock, recheck);
      continue;
    }
    victim->closing.store(true, std::memory_order_release);
    ++m_closing;
    (void)victim->stream->set_send_timeout(CLOSING_WRITE_LIMIT);
    victim->stream->shutdown_read();
  }
  m_entries.emplace_front(stream, Clock::now());
  return std::make_unique<Member>(shared_from_this(), m_entries.begin());
}

std::list<ConnectionRoster::Entry>::iterator ConnectionRoster::idle_longest(
    Clock::time_point now, Clock::time_point& recheck) {
  auto found = m_entries.end();
  auto found_last = Clock::time_point::max();
  for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
    if (entry->closing.load(std::memory_order_relaxed)) continue;
    const Activity activity = entry->activity.load(std::memory_order_acquire);
    if (activity == Activity::Working) continue;
    const auto last = entry->last_bytes.load(std::memory_order_relaxed);
    // A tool writes its line in one piece; a line left unfinished is a client that stopped.
    if (activity == Activity::Reading && now - last < m_stall) {
      recheck = std::min(recheck, last + m_stall);
      continue;
    }
    if (last >= found_last) continue;
    // Bytes already waiting are a request its thread is about to take up.
    const auto pending = entry->stream->pending_bytes();
    if (!pending || *pending != 0) continue;
    found = entry;
    found_last = last;
  }
  return found;
}

}  // namespace velun
