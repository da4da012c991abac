// Lines about something a page can repeat at will: a burst, then one line per interval; the
// lines held back meanwhile are counted for the next line shown. Owned by its user, who guards it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

namespace velun {

class ReportThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  ReportThrottle(std::size_t burst, Clock::duration interval)
      : m_interval(interval), m_most(interval * static_cast<long>(burst)), m_credit(m_most) {}

  // When a line may be written at now: how many were held back since the last one written.
  // Nothing when this one is held back too.
  std::optional<std::size_t> admit(Clock::time_point now) {
    // Whole clock ticks, so that a line every interval is never refused by a rounding.
    if (m_seen) m_credit = std::min(m_most, m_credit + (now - m_last));
    m_seen = true;
    m_last = now;
    if (m_credit < m_interval) {
      ++m_held;
      return std::nullopt;
    }
    m_credit -= m_interval;
    return std::exchange(m_held, 0);
  }

 private:
  Clock::duration m_interval;
  Clock::duration m_most;
  Clock::duration m_credit;
  Clock::time_point m_last{};
  bool m_seen = false;
  std::size_t m_held = 0;
};

}  // namespace velun
