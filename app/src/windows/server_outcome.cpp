/*
 * Applies the result of the server search on the main thread. The answer or the error goes into
 * the Windows state; then each web view still on the start page is either sent to the server's
 * local address or told of the failure. On the first start for a home folder, exactly one start
 * page goes to the welcome path.
 */
#include "windows/server_outcome.hpp"

#include <sys/stat.h>

#include "common/home.hpp"
#include "common/json_text.hpp"
#include "os/fs.hpp"
#include "state/server_address.hpp"
#include "state/windows_state.hpp"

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
  // lstat does not follow links, so any existing entry, even a dangling link, means the first
  // start has already been counted.
  if (::lstat(marker.c_str(), &info) == 0) return false;
  if (auto parent = os::parent_folder(marker)) (void)os::create_folders(*parent);
  return os::write_file(marker, "").has_value();
}

}  // namespace

void apply_server_outcome(const fw::AppHandle& app, const Result<ServerAddresses>& outcome) {
  app.state<Windows>().with([&](WindowsData& data) {
    // On failure, other_url is cleared so that no earlier address outlives a failed search.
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
      // Cleared once used: with two start pages open, the first one visited goes to /welcome and
      // the second to the plain local address.
      first_start = false;
    }
    (void)webview.navigate(target.href());
  }
}

bool post_apply_server_outcome_task(const fw::AppHandle& app, Result<ServerAddresses> outcome) {
  return app.post([app, outcome = std::move(outcome)] { apply_server_outcome(app, outcome); });
}

void report_page_failure(const fw::Webview& webview, const std::string& text) {
  (void)webview.eval("window.velunFailed && window.velunFailed(" + json_string_literal(text) + ")");
}

}  // namespace velun
