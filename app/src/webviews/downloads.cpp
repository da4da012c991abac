#include "webviews/downloads.hpp"

#include "state/server_address.hpp"

namespace velun {
namespace {

bool on_server(const fw::AppHandle& app, const url::Url& address) {
  const auto scheme = address.scheme();
  return (scheme == "http" || scheme == "https") && rebase_on_server(app, address).has_value();
}

}  // namespace

bool allow_download(const fw::AppHandle& app, const fw::DownloadRequest& request) {
  auto address = url::Url::parse(request.address);
  if (!address) return false;
  const auto scheme = address->scheme();
  if (scheme == "blob") {
    auto inner = url::Url::parse(address->pathname());
    return inner && on_server(app, *inner);
  }
  if (scheme == "data") {
    // The engine does not say which frame made it, so a foreign frame inside a server page
    // passes too; its data was in that page already.
    auto view = app.webview(request.webview);
    if (!view) return false;
    auto shown = view->url();
    if (!shown) return false;
    auto page = url::Url::parse(*shown);
    return page && on_server(app, *page);
  }
  return on_server(app, *address);
}

}  // namespace velun
