// Errors as values: every fallible operation returns Result<T>, whose error carries the text that
// reaches a page, a reply or standard error.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace velun {

struct Error {
  std::string text;

  // "subject: inner text", the form used when one error wraps another.
  [[nodiscard]] Error wrap(std::string_view subject) const {
    std::string out{subject};
    out += ": ";
    out += text;
    return Error{std::move(out)};
  }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace velun

// Early return for Result-returning functions: `auto v = VELUN_TRY(op());`
#define VELUN_TRY(expr)                                                                   \
  ({                                                                                      \
    auto&& velun_try_result_ = (expr);                                                    \
    if (!velun_try_result_) return std::unexpected(std::move(velun_try_result_).error()); \
    std::move(velun_try_result_).value();                                                 \
  })
