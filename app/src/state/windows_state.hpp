// The managed state `Windows` and the server outcome it carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/guarded.hpp"
#include "config/version.hpp"
#include "url/url.hpp"

namespace velun {

struct NotAnswered {};
struct Failed {
  std::string text;
};
struct Answered {
  url::Url base;
};
using ServerOutcome = std::variant<NotAnswered, Failed, Answered>;

struct WindowsData {
  std::uint32_t opened = 0;
  ServerOutcome server = NotAnswered{};
  std::optional<url::Url> other_url;
  std::optional<std::string> last_focused;
  std::optional<url::Url> last_closed;
};

class Windows : public Guarded<WindowsData> {};

inline constexpr double kWindowWidth = 1280, kWindowHeight = 860;       // WINDOW_SIZE
inline constexpr double kWindowMinWidth = 640, kWindowMinHeight = 480;  // WINDOW_MIN_SIZE
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "velun-app/" VELUN_VERSION;

// VELUN_APP_BEHIND present and non-empty, read afresh at every call.
bool behind_mode();

}  // namespace velun
