// What the web views may hand to the system (xdg-open), and when: only what the user asked for,
// one address per press while the press is fresh, and never more than a few a second in the
// whole program.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/guarded.hpp"
#include "base/report_throttle.hpp"
#include "framework/app.hpp"

namespace velun {

// Hand-offs the whole program may make within one second, whatever the gestures.
inline constexpr std::size_t kHandOffsPerSecond = 3;

// The managed state behind the gate.
struct HandOffsData {
  std::uint64_t spent_input = 0;  // the last input event that handed an address over
  std::deque<std::chrono::steady_clock::time_point> recent;
  ReportThrottle lines{1, std::chrono::seconds(5)};
};
struct HandOffs : Guarded<HandOffsData> {};

enum class Asked { Navigation, NewWindow };

// Hands request's address to the system when the user made the request, the press behind it is
// younger than fw::kUserPressLifetime and has handed nothing over yet, and the program-wide
// ceiling allows. A new window is never
// handed an address of the page's own content or the local disk (data:, javascript:, blob:,
// about:, file:, the embedded pages); a navigation to a file: address needs every requesting
// document to be the server's; an address wrapped in another scheme (view-source:, filesystem:,
// jar: and the like) is never handed over. Anything else is dropped with a line on standard error
// (a line every few seconds at most). True when it was handed over.
bool hand_to_system(const fw::AppHandle& app, const fw::NavigationRequest& request, Asked asked);

}  // namespace velun
