#include "webviews/downloads.hpp"

#include <optional>
#include <string>

#include "state/server_address.hpp"

namespace velun {
namespace {

using Clock = std::chrono::steady_clock;

bool on_server(const fw::AppHandle& app, const url::Url& address) {
  const auto scheme = address.scheme();
  return (scheme == "http" || scheme == "https") && rebase_on_server(app, address).has_value();
}

bool servers_download(const fw::AppHandle& app, const fw::DownloadRequest& request) {
  auto address = url::Url::parse(request.address);
  if (!address) return false;
  const auto scheme = address->scheme();
  if (scheme == "blob") {
    auto inner = url::Url::parse(address->pathname());
    return inner && on_server(app, *inner);
  }
  if (scheme == "data") {
    // The engine does not say which frame made it, so a foreign frame inside a server page
    // passes too; its data was in that page already, and the press rule holds it back.
    auto view = app.webview(request.webview);
    if (!view) return false;
    auto shown = view->url();
    if (!shown) return false;
    auto page = url::Url::parse(*shown);
    return page && on_server(app, *page);
  }
  return on_server(app, *address);
}

std::optional<std::string> refusal(const fw::DownloadRequest& request, DownloadGateData& data,
                                   Clock::time_point now) {
  if (request.user_input == 0) return "the user did not ask for it";
  if (now - request.user_input_at >= fw::kUserPressLifetime) return "the user's press is too old";
  // An older press than the last one that downloaded has had its turn.
  if (request.user_input < data.press ||
      (request.user_input == data.press && data.of_press >= kDownloadsPerPress))
    return "the user's press started " + std::to_string(kDownloadsPerPress) + " already";
  while (!data.recent.empty() && now - data.recent.front() >= std::chrono::minutes(1))
    data.recent.pop_front();
  if (data.recent.size() >= kDownloadsPerMinute)
    return "more than " + std::to_string(kDownloadsPerMinute) + " in a minute";
  return std::nullopt;
}

}  // namespace

Result<void> allow_download(const fw::AppHandle& app, const fw::DownloadRequest& request) {
  if (!servers_download(app, request)) return fail("not one of the server's downloads");
  // The press is judged once, when the download starts.
  if (!request.starting) return {};
  auto* state = app.try_state<DownloadGate>();
  if (!state) return fail("no download rule");
  const auto now = Clock::now();
  return state->with([&](DownloadGateData& data) -> Result<void> {
    if (auto why = refusal(request, data, now)) return fail(std::move(*why));
    if (request.user_input != data.press) data.of_press = 0;
    data.press = request.user_input;
    ++data.of_press;
    data.recent.push_back(now);
    return {};
  });
}

}  // namespace velun
