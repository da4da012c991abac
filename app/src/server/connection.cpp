/*
 * Runs one server search on a detached thread: locate_server finds the addresses, a key fetch then
 * checks that the server answers, and the outcome goes to the sink either way. A failed key check
 * is only reported and does not change what is delivered.
 */
#include "server/connection.hpp"

#include "base/fatal.hpp"
#include "base/report.hpp"
#include "base/thread.hpp"
#include "key/key.hpp"
#include "server/locate.hpp"

namespace velun {

void run_server_connection(fw::AppHandle app, const ServerOutcomeSink& deliver) {
  Result<ServerAddresses> outcome = locate_server();
  if (!outcome) {
    report_error(outcome.error().text);
  } else if (auto key = fetch_server_key(); !key) {
    // The key only proves that the server answers; it is dropped at once.
    report_error("the server's key: " + key.error().text);
  }
  deliver(app, std::move(outcome));
}

void start_server_connection(const fw::AppHandle& app, ServerOutcomeSink deliver) {
  auto started = spawn_detached(
      "velun-server", [app, deliver = std::move(deliver)] { run_server_connection(app, deliver); });
  if (!started) fatal("failed to spawn thread");
}

}  // namespace velun
