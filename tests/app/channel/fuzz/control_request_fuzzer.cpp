// Feeds one request line to the control socket's request handler, on an application of the
// in-memory backend, and checks the shape of every reply; the request's reading must agree with
// the same line read as a tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "channel/control_request.hpp"
#include "channel/control_session.hpp"
#include "common/json_text.hpp"
#include "framework/mock_backend.hpp"
#include "os/text.hpp"
#include "state/windows_state.hpp"
#include "support/in_memory_velun.hpp"
#include "updates/status.hpp"

namespace {

using namespace velun;

struct FuzzApp {
  FuzzApp() {
    UpdateStatus status;
    status.phase = "idle";
    status.installed = "0.7.1";
    status.changelog = fw::Json::array();
    fw::AppContext context;
    // No endpoint: update requests never reach the network.
    context.app_settings.plugins["updater"] =
        fw::Json{{"endpoints", fw::Json::array()}, {"pubkey", ""}};
    auto started = velun.start(
        std::move(context),
        [&](fw::AppBuilder& builder) { builder.manage<Updates>(std::nullopt, std::move(status)); },
        // The last window closing must not end the loop, or every later post would fail.
        [](const fw::AppHandle&, fw::RunEvent& event) {
          if (auto* exit = std::get_if<fw::ExitRequested>(&event)) exit->prevent();
        });
    if (!started) std::abort();
  }

  // Runs the posted tasks and closes the windows they opened, so memory stays flat.
  void settle() {
    mock->drain();
    for (const auto& window : app.windows()) (void)window.close();
    mock->drain();
    mock->clear_requests();
  }

  testing::InMemoryVelun velun;
  fw::MockBackend*& mock = velun.mock;
  fw::AppHandle& app = velun.app;
};

// A reply is one compact JSON object on one line with a boolean "ok".
void check_reply(std::string_view line, const std::string& reply) {
  if (reply.empty()) {
    // Only a line that is not UTF-8 goes unanswered here (the shipped path is UTF-8).
    if (os::is_valid_utf8(line)) std::abort();
    return;
  }
  if (!reply.ends_with('\n') || reply.find('\n') != reply.size() - 1) std::abort();
  const auto value = fw::Json::parse(reply, nullptr, false);
  if (value.is_discarded() || !value.is_object()) std::abort();
  const auto ok = value.find("ok");
  if (ok == value.end() || !ok->is_boolean()) std::abort();
  if (!ok->get<bool>() && !value.contains("error")) std::abort();
  if (value.dump() + "\n" != reply) std::abort();
}

bool is_true(const fw::Json* member) {
  return member != nullptr && member->is_boolean() && member->get<bool>();
}

const std::string* text_of(const fw::Json* member) {
  return member != nullptr && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

// The line read as a tree: the reading without events must come to the same request and fault.
void check_reading(std::string_view line) {
  const auto request = read_control_request(line);
  const auto tree = parse_json_text(line);
  if (request.has_value() != tree.has_value()) std::abort();
  if (!tree) {
    if (request.error().text != tree.error().text) std::abort();
    return;
  }
  ControlRequest expected;
  if (is_true(json_member(*tree, "info"))) {
    expected.kind = ControlRequest::Kind::Info;
  } else if (const auto* action = text_of(json_member(*tree, "update"))) {
    expected = {ControlRequest::Kind::Update, *action};
  } else if (const auto* address = text_of(json_member(*tree, "open"))) {
    expected = {ControlRequest::Kind::Open, *address};
  } else if (is_true(json_member(*tree, "raise"))) {
    expected.kind = ControlRequest::Kind::Raise;
  }
  if (request->kind != expected.kind || request->argument != expected.argument) std::abort();
}

}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
// g++ also traces floating-point comparisons, which libFuzzer does not take.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzApp* fuzz_app = new FuzzApp();
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // The connection cuts lines at the first line feed and strips one carriage return.
  if (const auto feed = line.find('\n'); feed != std::string_view::npos)
    line = line.substr(0, feed);
  if (line.ends_with('\r')) line.remove_suffix(1);
  check_reading(line);
  check_reply(line, handle_control_request(fuzz_app->app, line));
  fuzz_app->settle();
  return 0;
}
