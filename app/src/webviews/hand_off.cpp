#include "webviews/hand_off.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "base/report.hpp"
#include "framework/embedded.hpp"
#include "state/server_address.hpp"
#include "url/url.hpp"
#include "webviews/handlers.hpp"

namespace velun {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWindow = std::chrono::seconds(1);

// Every document that asked, the requester and each ancestor, is one of the server's.
bool from_server_documents(const fw::AppHandle& app, const fw::NavigationRequest& request) {
  if (request.origins.empty()) return false;
  for (const auto& origin : request.origins) {
    auto parsed = url::Url::parse(origin);
    if (!parsed || !rebase_on_server(app, *parsed)) return false;
  }
  return true;
}

bool never_a_new_window(std::string_view scheme) {
  static constexpr std::array<std::string_view, 5> kNever{"data", "javascript", "blob", "about",
                                                          "file"};
  if (scheme == fw::kEmbeddedScheme) return true;
  for (auto never : kNever) {
    if (scheme == never) return true;
  }
  return false;
}

// Schemes whose address holds another address (view-source:file:///etc/passwd). Their handlers
// unwrap it and open the inner address with their own rights, local files included, and no
// rule here can follow every handler's nesting, so they are never handed over at all; no page
// of the server needs one.
bool wraps_an_address(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> kWrapping{
      "view-source", "filesystem", "jar", "feed", "pcast", "wyciwyg"};
  return std::find(kWrapping.begin(), kWrapping.end(), scheme) != kWrapping.end();
}

// from_server: for a file: address, whether every requesting document is the server's.
std::optional<std::string_view> refusal(const fw::NavigationRequest& request, Asked asked,
                                        std::string_view scheme, bool from_server,
                                        HandOffsData& data, Clock::time_point now) {
  if (asked == Asked::NewWindow && never_a_new_window(scheme))
    return "a new window never hands over this scheme";
  if (wraps_an_address(scheme)) return "an address wrapped in another scheme is never handed over";
  if (!request.user_gesture || request.user_input == 0) return "the user did not ask for it";
  if (now - request.user_input_at >= fw::kUserPressLifetime) return "the user's press is too old";
  if (request.user_input <= data.spent_input) return "the user's action handed one over already";
  if (scheme == "file" && !from_server) return "only the server's pages may open local files";
  while (!data.recent.empty() && now - data.recent.front() >= kWindow) data.recent.pop_front();
  if (data.recent.size() >= kHandOffsPerSecond) return "too many in one second";
  return std::nullopt;
}

}  // namespace

bool hand_to_system(const fw::AppHandle& app, const fw::NavigationRequest& request, Asked asked) {
  auto parsed = url::Url::parse(request.address);
  if (!parsed) return false;
  auto* state = app.try_state<HandOffs>();
  if (!state) return false;
  // Asked before the gate's lock is taken: it reads the server's address under its own.
  const bool from_server = parsed->scheme() == "file" && from_server_documents(app, request);
  const auto now = Clock::now();
  std::string line;
  const bool handed = state->with([&](HandOffsData& data) {
    if (auto why = refusal(request, asked, parsed->scheme(), from_server, data, now)) {
      // A page that keeps trying must not fill the log either.
      auto held = data.lines.admit(now);
      if (!held) return false;
      line = "did not hand a " + std::string(parsed->scheme()) +
             ": address to the system: " + std::string(*why);
      if (*held > 0) line += " (" + std::to_string(*held) + " more since)";
      return false;
    }
    data.spent_input = request.user_input;
    data.recent.push_back(now);
    return true;
  });
  if (!line.empty()) report_error(line);
  if (handed) open_externally(parsed->href());
  return handed;
}

}  // namespace velun
