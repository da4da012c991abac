/*
 * Validates RFC 3339 date-time text with a small cursor that consumes fixed digit groups, single
 * characters and character sets from the front. valid_rfc3339 walks the date, the separator, the
 * time, an optional fraction and the zone in that order. Days are checked against the month's
 * length, including leap years. Any text left after the zone rejects the whole string.
 * check_rfc3339 turns a rejection into an error naming the text.
 */
#include <cstdint>

#include "release_manifest.hpp"

namespace velun::fw::updater_detail {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : m_text(text) {}

  // Exactly `count` decimal digits.
  bool digits(std::size_t count, int& value) {
    // m_at never passes the end, so this subtraction cannot wrap; input that is too short fails
    // without moving the cursor.
    if (m_text.size() - m_at < count) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = m_text[m_at + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    m_at += count;
    return true;
  }
  bool literal(char c) {
    if (m_at < m_text.size() && m_text[m_at] == c) {
      ++m_at;
      return true;
    }
    return false;
  }
  bool any_of(std::string_view set, char& seen) {
    if (m_at < m_text.size() && set.find(m_text[m_at]) != std::string_view::npos) {
      seen = m_text[m_at++];
      return true;
    }
    return false;
  }
  bool digit_run() {
    std::size_t start = m_at;
    while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') ++m_at;
    return m_at > start;
  }
  [[nodiscard]] bool done() const { return m_at == m_text.size(); }

 private:
  std::string_view m_text;
  std::size_t m_at = 0;
};

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year, 1900 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The caller has already checked that month is 1 to 12, so the index stays within the table.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool valid_rfc3339(std::string_view text) {
  Reader in{text};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char seen = 0;
  if (!in.digits(4, year) || !in.literal('-') || !in.digits(2, month) || !in.literal('-') ||
      !in.digits(2, day))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  // The separator may be 'T', 't' or a space.
  if (!in.any_of("Tt ", seen)) return false;
  if (!in.digits(2, hour) || !in.literal(':') || !in.digits(2, minute) || !in.literal(':') ||
      !in.digits(2, second))
    return false;
  // A leap second is written as second 60.
  if (hour > 23 || minute > 59 || second > 60) return false;
  // A dot needs at least one digit after it, so "12:00:00.Z" fails.
  if (in.literal('.') && !in.digit_run()) return false;
  if (in.any_of("Zz", seen)) return in.done();
  int offset_hour = 0, offset_minute = 0;
  if (!in.any_of("+-", seen) || !in.digits(2, offset_hour) || !in.literal(':') ||
      !in.digits(2, offset_minute))
    return false;
  // "+02:00" passes; "+24:00" or "+05:60" fail.
  return offset_hour <= 23 && offset_minute <= 59 && in.done();
}

}  // namespace

Result<void> check_rfc3339(std::string_view text) {
  if (!valid_rfc3339(text)) {
    return fail("invalid date and time `" + std::string(text) +
                "`: expected RFC 3339 form, such as 2024-05-01T12:00:00Z");
  }
  return {};
}

}  // namespace velun::fw::updater_detail
