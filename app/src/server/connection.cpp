#include "server/connection.hpp"

#include "base/fatal.hpp"
#include "base/report.hpp"
#include "base/thread.hpp"
#include "key/key.hpp"
#include "server/locate.hpp"
#include "windows/server_outcome.hpp"

namespace velun {

void run_server_connection(fw::AppHandle app) {
  Result<ServerAddresses> outcome = locate_server();
  if (!outcome) {
    report_error(outcome.error().text);
  } else if (auto key = fetch_server_key(); !key) {
    // The key only proves that the server answers; it is dropped at once.
    report_error("the server's key: " + key.error().text);
  }
  (void)post_apply_server_outcome_task(app, std::move(outcome));
}

void start_server_connection(const fw::AppHandle& app) {
  auto started = spawn_detached("velun-server", [app] { run_server_connection(app); });
  if (!started) fatal("failed to spawn thread");
}

}  // namespace velun
