// The control socket of an application on the in-memory backend, in a process of its own, so
// that a test can open more connections than the program's descriptor limit and look at its
// descriptors from outside.
//   control_server SOFT_LIMIT [no-threads | stall=MS]
// SOFT_LIMIT is the soft RLIMIT_NOFILE to serve under (0 keeps the one given). With no-threads,
// no thread can start once the socket listens (RLIMIT_NPROC 1; not for root). stall=MS shortens
// the time after which an unfinished line counts as stalled. The socket lies in
// VELUN_HOME; the file "ready" appears there once it serves. The process ends when its standard
// input does.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "channel/control_socket.hpp"
#include "framework/mock_backend.hpp"
#include "main/run_app.hpp"
#include "os/fs.hpp"
#include "updates/status.hpp"

int main(int argc, char** argv) {
  using namespace velun;
  const char* home = std::getenv("VELUN_HOME");
  if (argc < 2 || home == nullptr) {
    std::fputs("usage: VELUN_HOME=folder control_server SOFT_LIMIT [no-threads | stall=MS]\n",
               stderr);
    return 2;
  }
  if (const auto soft = std::strtoull(argv[1], nullptr, 10); soft != 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = soft;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
  }
  auto owned = std::make_unique<fw::MockBackend>();
  fw::MockBackend* mock = owned.get();
  fw::AppBuilder builder;
  configure_app(builder);
  UpdateStatus status;
  status.phase = "idle";
  status.installed = "0.7.1";
  builder.manage<Updates>(std::optional<std::string>(home), std::move(status));
  fw::AppContext context;
  context.app_settings.plugins["updater"] =
      fw::Json{{"endpoints", fw::Json::array()}, {"pubkey", ""}};
  auto built = builder.build(std::move(owned), std::move(context));
  if (!built) return 4;
  mock->start(*built);
  const std::string_view option = argc > 2 ? argv[2] : "";
  auto stall = CONTROL_LINE_STALL;
  if (option.starts_with("stall="))
    stall = std::chrono::milliseconds(std::strtoull(argv[2] + 6, nullptr, 10));
  listen_on_control_socket(built->handle(), stall);
  if (option == "no-threads") {
    const rlimit one{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &one) != 0) return 5;
  }
  if (!os::write_file(std::string(home) + "/ready", "")) return 6;
  char byte = 0;
  while (::read(0, &byte, 1) > 0) {
  }
  // The connection threads may still run: leave without tearing the application down.
  std::fflush(nullptr);
  ::_exit(0);
}
