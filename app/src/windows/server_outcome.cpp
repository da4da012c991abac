#include "windows/server_outcome.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "framework/embedded.hpp"
#include "os/fs.hpp"
#include "server/home.hpp"
#include "windows/windows_state.hpp"

namespace velun {

namespace {

inline constexpr std::string_view kWelcomePath = "/welcome";

// True only when this call created the marker: a first start is counted once per home folder,
// whatever the outcome of the pass that got here.
bool mark_first_start() {
  auto home = home_folder();
  if (!home) return false;
  std::string marker = os::join_path(*home, "app-started");
  struct stat info {};
  if (::lstat(marker.c_str(), &info) == 0) return false;
  if (auto parent = os::parent_folder(marker)) (void)os::create_folders(*parent);
  return os::write_file(marker, "").has_value();
}

}  // namespace

void apply_server_outcome(const fw::AppHandle& app, const Result<ServerAddresses>& outcome) {
  app.state<Windows>().with([&](WindowsData& data) {
    if (outcome) {
      data.server = Answered{outcome->local_url};
      data.other_url = outcome->url;
    } else {
      data.server = Failed{outcome.error().text};
      data.other_url.reset();
    }
  });

  bool first_start = mark_first_start();
  for (const auto& webview : app.webviews()) {
    if (!is_start_page_url(webview.url())) continue;
    if (!outcome) {
      report_page_failure(webview, outcome.error().text);
      continue;
    }
    url::Url target = outcome->local_url;
    if (first_start) {
      target.set_pathname(kWelcomePath);
      first_start = false;
    }
    (void)webview.navigate(target.href());
  }
}

bool post_apply_server_outcome_task(const fw::AppHandle& app, Result<ServerAddresses> outcome) {
  return app.post([app, outcome = std::move(outcome)] { apply_server_outcome(app, outcome); });
}

std::optional<url::Url> server_base_url(const fw::AppHandle& app) {
  return app.state<Windows>().with([](const WindowsData& data) -> std::optional<url::Url> {
    if (const auto* answered = std::get_if<Answered>(&data.server)) return answered->base;
    return std::nullopt;
  });
}

std::string json_string_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

void report_page_failure(const fw::Webview& webview, const std::string& text) {
  (void)webview.eval("window.velunFailed && window.velunFailed(" + json_string_literal(text) + ")");
}

std::optional<url::Url> rebase_on_server(const fw::AppHandle& app, const url::Url& address) {
  auto [base, other] = app.state<Windows>().with(
      [](const WindowsData& data) -> std::pair<std::optional<url::Url>, std::optional<url::Url>> {
        if (const auto* answered = std::get_if<Answered>(&data.server))
          return {answered->base, data.other_url};
        return {std::nullopt, std::nullopt};
      });
  if (!base) return std::nullopt;
  auto host = address.host();
  bool belongs = url::same_origin(address, *base) ||
                 (host && *host == "localhost" && address.port() == base->port()) ||
                 (other && url::same_origin(address, *other));
  if (!belongs) return std::nullopt;
  url::Url rebased = *base;
  rebased.set_pathname(address.pathname());
  rebased.set_query(address.query());
  rebased.set_fragment(address.fragment());
  return rebased;
}

bool is_start_page_url(const Result<std::string>& address) {
  if (!address) return false;
  auto parsed = url::Url::parse(*address);
  // Only the embedded scheme counts: the embedded host name is also the server's own host name,
  // so testing the host would take server pages for start pages.
  return parsed && parsed->scheme() == fw::kEmbeddedScheme;
}

bool same_origin(const Result<std::string>& address, const url::Url& other) {
  if (!address) return false;
  auto parsed = url::Url::parse(*address);
  return parsed && url::same_origin(*parsed, other);
}

}  // namespace velun
