#include "server/connection.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/fatal.hpp"
#include "base/thread.hpp"
#include "key/key.hpp"
#include "server/locate.hpp"

namespace velun {
namespace {

// One write per line, so that lines of threads running at once do not interleave.
void write_error_line(const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void run_server_connection(fw::AppHandle app, const ServerOutcomeSink& deliver) {
  Result<ServerAddresses> outcome = locate_server();
  if (!outcome) {
    write_error_line("velun: " + outcome.error().text + "\n");
  } else if (auto key = fetch_server_key(); !key) {
    // The key only proves that the server answers; it is dropped at once.
    write_error_line("velun: the server's key: " + key.error().text + "\n");
  }
  deliver(app, std::move(outcome));
}

void start_server_connection(const fw::AppHandle& app, ServerOutcomeSink deliver) {
  auto started = spawn_detached(
      "velun-server", [app, deliver = std::move(deliver)] { run_server_connection(app, deliver); });
  if (!started) fatal("failed to spawn thread");
}

}  // namespace velun
