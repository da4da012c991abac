// A tiny application on the mock backend, started by the framework tests as a real process.
//
// Default mode, with the single-instance component: the first start prints "ready" and, for each
// hand-over, one JSON line with the later start's arguments and working folder, then ends; a
// later start hands over and ends with status 0.
//
// "--restart": prints "ready" and its recorded executable path, then restarts from a runtime
// worker, printing the run events it sees; the new process prints "restarted <argc>".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/app.hpp"
#include "framework/mock_backend.hpp"

using namespace velun::fw;

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("VELUN_PROBE_RESTARTED")) {
    say("restarted " + std::to_string(argc));
    return 0;
  }
  const bool restart = argc > 1 && std::strcmp(argv[1], "--restart") == 0;
  if (restart) ::setenv("VELUN_PROBE_RESTARTED", "1", 1);

  const char* identifier = std::getenv("VELUN_PROBE_ID");
  AppContext context;
  context.app_settings.identifier = identifier ? identifier : "";
  AppBuilder builder;
  if (!restart) {
    builder.single_instance(
        [](const AppHandle& app, std::vector<std::string> args, std::string cwd) {
          say(Json{{"args", args}, {"cwd", cwd}, {"main", app.on_main_thread()}}.dump());
          (void)app.request_exit(0);
        });
  }
  auto app = builder.build(std::make_unique<MockBackend>(), std::move(context));
  if (!app) {
    std::fprintf(stderr, "build failed: %s\n", app.error().text.c_str());
    return 2;
  }
  return app->run([restart](const AppHandle& handle, RunEvent& event) {
    if (std::holds_alternative<ReadyEvent>(event)) {
      say("ready");
      if (!restart) return;
      say(handle.executable_path());
      handle.runtime().spawn([handle] { handle.restart(); });
    } else if (auto* request = std::get_if<ExitRequested>(&event)) {
      say("exit requested " + (request->code() ? std::to_string(*request->code()) : "none"));
    } else if (std::holds_alternative<ExitEvent>(event)) {
      say("exit");
    }
  });
}
