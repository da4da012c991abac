// Requests per second and median latency of the control socket, next to a minimal echo server
// on the same kind of socket: {"info":true} (a short reply) and {"update":"state"} (the status
// with the whole change log carried in the program), over one connection and over 16 at once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "badge/badge.hpp"
#include "base/thread.hpp"
#include "channel/control_socket.hpp"
#include "framework/mock_backend.hpp"
#include "key/key.hpp"
#include "os/socket.hpp"
#include "state/windows_state.hpp"
#include "tab_views/tab_views.hpp"
#include "updates/status.hpp"
#include "updates/whats_new.hpp"

namespace {

using namespace velun;

// The program's control socket on an application of the in-memory backend, and an echo server
// that answers each line with itself, both in one temporary folder for the whole run.
struct Servers {
  Servers() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velun-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    ::setenv("VELUN_HOME", folder.c_str(), 1);

    auto owned = std::make_unique<fw::MockBackend>();
    fw::AppBuilder builder;
    builder.manage<Windows>().manage<TabViews>().manage<Badge>();
    UpdateStatus status;
    status.phase = "idle";
    status.installed = "0.7.1";
    status.changelog = fw::Json::parse(embedded_changelog());
    builder.manage<Updates>(std::nullopt, std::move(status));
    auto built = builder.build(std::move(owned), fw::AppContext{});
    if (!built) std::abort();
    application.emplace(std::move(*built));
    listen_on_control_socket(application->handle());

    echo_path = folder + "/echo.sock";
    auto listener = std::make_shared<os::UnixListener>(os::UnixListener::bind(echo_path).value());
    (void)spawn_detached("bench-echo", [listener] {
      for (;;) {
        auto accepted = listener->accept();
        if (!accepted) continue;
        auto connection = std::make_shared<os::UnixStream>(std::move(*accepted));
        (void)spawn_detached("bench-echo-conn", [connection] {
          os::LineReader reader(*connection, SOCKET_READ_BUFFER_SIZE);
          for (;;) {
            auto line = reader.read_line();
            if (!line || !*line || !connection->write_all(**line)) return;
          }
        });
      }
    });
  }
  ~Servers() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::string folder;
  std::string echo_path;
  std::optional<fw::App> application;
};

Servers& servers() {
  static Servers instance;
  return instance;
}

void round_trips(benchmark::State& state, const std::string& path, const std::string& request) {
  os::UnixStream stream = os::UnixStream::connect(path).value();
  os::LineReader reader(stream, 65536);
  std::vector<double> latencies;
  latencies.reserve(1 << 16);
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!stream.write_all(request)) state.SkipWithError("write failed");
    auto reply = reader.read_line();
    if (!reply || !*reply) {
      state.SkipWithError("no reply");
      break;
    }
    latencies.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    reply_bytes = (*reply)->size();
  }
  state.SetItemsProcessed(state.iterations());
  if (latencies.empty()) return;
  std::nth_element(latencies.begin(),
                   latencies.begin() + static_cast<std::ptrdiff_t>(latencies.size() / 2),
                   latencies.end());
  state.counters["median_us"] =
      benchmark::Counter(latencies[latencies.size() / 2], benchmark::Counter::kAvgThreads);
  state.counters["reply_bytes"] =
      benchmark::Counter(static_cast<double>(reply_bytes), benchmark::Counter::kAvgThreads);
}

const std::string kInfo = "{\"info\":true}\n";
const std::string kState = "{\"update\":\"state\"}\n";

void BM_ControlInfo(benchmark::State& state) {
  round_trips(state, servers().folder + "/app.sock", kInfo);
}
void BM_ControlState(benchmark::State& state) {
  round_trips(state, servers().folder + "/app.sock", kState);
}
void BM_EchoShortLine(benchmark::State& state) { round_trips(state, servers().echo_path, kInfo); }
// The echo of a line as long as the state reply: the cost of moving those bytes alone.
void BM_EchoStateSizedLine(benchmark::State& state) {
  const std::string line =
      "{\"update\":\"" +
      std::string(fw::Json::parse(embedded_changelog()).dump().size() + 200, 'x') + "\"}\n";
  round_trips(state, servers().echo_path, line);
}

BENCHMARK(BM_ControlInfo)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_EchoShortLine)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_ControlState)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_EchoStateSizedLine)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
