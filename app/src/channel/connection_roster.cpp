#include "channel/connection_roster.hpp"

#include <chrono>

namespace velun {
namespace {

// A connection that got a whole line just as it was closed still answers it; a tool that then
// never reads must not hold its place for ever.
constexpr std::chrono::seconds CLOSING_WRITE_LIMIT{5};

}  // namespace

ConnectionRoster::Member::Member(std::shared_ptr<ConnectionRoster> roster,
                                 std::list<Entry>::iterator entry)
    : m_roster(std::move(roster)), m_entry(entry) {}

ConnectionRoster::Member::~Member() {
  {
    std::lock_guard lock(m_roster->m_mutex);
    if (m_entry->closing) --m_roster->m_closing;
    m_roster->m_entries.erase(m_entry);
  }
  m_roster->m_changed.notify_all();
}

void ConnectionRoster::Member::busy() {
  std::lock_guard lock(m_roster->m_mutex);
  m_entry->busy = true;
  // Stamped as the request begins, before its reply can reach the tool: a tool's requests on
  // several connections are ordered as it made them.
  m_entry->last_used = ++m_roster->m_clock;
}

void ConnectionRoster::Member::idle() {
  {
    std::lock_guard lock(m_roster->m_mutex);
    m_entry->busy = false;
  }
  m_roster->m_changed.notify_all();
}

bool ConnectionRoster::Member::closing() const {
  std::lock_guard lock(m_roster->m_mutex);
  return m_entry->closing;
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
    const auto victim = idle_longest();
    if (victim == m_entries.end()) {
      m_changed.wait(lock);
      continue;
    }
    victim->closing = true;
    ++m_closing;
    (void)victim->stream->set_send_timeout(CLOSING_WRITE_LIMIT);
    victim->stream->shutdown_read();
  }
  m_entries.push_front(Entry{&stream, false, false, ++m_clock});
  return std::make_unique<Member>(shared_from_this(), m_entries.begin());
}

std::list<ConnectionRoster::Entry>::iterator ConnectionRoster::idle_longest() {
  auto found = m_entries.end();
  for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
    if (entry->busy || entry->closing) continue;
    if (found != m_entries.end() && entry->last_used >= found->last_used) continue;
    // Bytes already waiting are a request its thread is about to take up.
    const auto pending = entry->stream->pending_bytes();
    if (!pending || *pending != 0) continue;
    found = entry;
  }
  return found;
}

}  // namespace velun
