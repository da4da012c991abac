/*
 * Answers questions about the server's address from the Windows state: its base once it has
 * answered, whether an address is one of its pages, and how such a page is moved onto the base.
 * Each query copies what it needs out of the guarded state and lets the lock go before it compares
 * anything, and addresses given as Result values count as no match when they failed.
 */
#include "state/server_address.hpp"

#include <utility>

#include "framework/embedded.hpp"
#include "state/windows_state.hpp"

namespace velun {

std::optional<url::Url> server_base_url(const fw::AppHandle& app) {
  return app.state<Windows>().with([](const WindowsData& data) -> std::optional<url::Url> {
    // Only the Answered outcome carries a base; NotAnswered and Failed both give none.
    if (const auto* answered = std::get_if<Answered>(&data.server)) return answered->base;
    return std::nullopt;
  });
}

url::Url page_on_base(url::Url base, const url::Url& address) {
  base.set_pathname(address.pathname());
  base.set_query(address.query());
  base.set_fragment(address.fragment());
  return base;
}

std::optional<url::Url> rebase_on_server(const fw::AppHandle& app, const url::Url& address) {
  // Base and other address are read in one locked call, so both come from the same outcome.
  auto [base, other] = app.state<Windows>().with(
      [](const WindowsData& data) -> std::pair<std::optional<url::Url>, std::optional<url::Url>> {
        if (const auto* answered = std::get_if<Answered>(&data.server))
          return {answered->base, data.other_url};
        return {std::nullopt, std::nullopt};
      });
  if (!base) return std::nullopt;
  auto host = address.host();
  // A localhost address counts only on the base's port, whatever its scheme.
  bool belongs = url::same_origin(address, *base) ||
                 (host && *host == "localhost" && address.port() == base->port()) ||
                 (other && url::same_origin(address, *other));
  if (!belongs) return std::nullopt;
  return page_on_base(std::move(*base), address);
}

bool is_start_page_url(const Result<std::string>& address) {
  if (!address) return false;
  auto parsed = url::Url::parse(*address);
  // Only the embedded scheme counts: the embedded host name is also the server's own host name,
  // so testing the host would take server pages for start pages.
  return parsed && parsed->scheme() == fw::kEmbeddedScheme;
}

// An address that failed to read or does not parse is never of the same origin.
bool same_origin(const Result<std::string>& address, const url::Url& other) {
  if (!address) return false;
  auto parsed = url::Url::parse(*address);
  return parsed && url::same_origin(*parsed, other);
}

}  // namespace velun
