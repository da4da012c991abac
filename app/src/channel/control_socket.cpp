#include "channel/control_socket.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>

#include "base/fatal.hpp"
#include "base/report.hpp"
#include "base/thread.hpp"
#include "channel/connection_roster.hpp"
#include "common/home.hpp"
#include "common/json_text.hpp"
#include "key/key.hpp"
#include "os/descriptor_limit.hpp"
#include "os/fs.hpp"
#include "os/process.hpp"
#include "os/text.hpp"
#include "server/locate.hpp"
#include "state/server_address.hpp"
#include "updates/status.hpp"
#include "updates/update_ops.hpp"
#include "url/url.hpp"
#include "windows/open_window.hpp"

namespace velun {
namespace {

constexpr const char* POST_FAILED = "the event loop has ended";
// A failing accept (out of descriptors, say) would otherwise spin a core at full speed.
constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE{10};

std::string reply_line(const fw::Json& reply) { return dump_json(reply) + "\n"; }

std::string error_reply(std::string text) {
  fw::Json reply = fw::Json::object();
  reply["error"] = std::move(text);
  reply["ok"] = false;
  return reply_line(reply);
}

std::string ok_reply() {
  fw::Json reply = fw::Json::object();
  reply["ok"] = true;
  return reply_line(reply);
}

// The shipped tool's path cannot change during a run, so its reply is written once; empty when
// the path is not UTF-8 (it cannot be written as a JSON string). Never destroyed: connection
// threads may still be answering while the program exits.
const std::string& info_reply() {
  static const std::string& reply = *new std::string([] {
    const std::string cli = shipped_cli_path();
    if (!os::is_valid_utf8(cli)) return std::string();
    return "{\"cli\":" + dump_json(fw::Json(cli)) + ",\"ok\":true}\n";
  }());
  return reply;
}

bool is_true(const fw::Json* member) {
  return member != nullptr && member->is_boolean() && member->get<bool>();
}

std::string update_request(const fw::AppHandle& app, const std::string& action) {
  if (action == "install") {
    start_update_install(app);
  } else if (action == "check") {
    start_update_check(app, false);
  } else if (action != "state") {
    return error_reply("expected update check, install or state");
  }
  // The status's text is shared until the status changes: a request copies no tree.
  const auto texts = read_status_texts(app.state<Updates>());
  constexpr std::string_view kHead = "{\"ok\":true,\"state\":";
  std::string reply;
  reply.reserve(kHead.size() + texts->state.size() + 2);
  reply += kHead;
  reply += texts->state;
  reply += "}\n";
  return reply;
}

std::string open_request(const fw::AppHandle& app, const std::string& address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return error_reply(address + ": " + parsed.error().text);
  std::string target = parsed->href();
  // Only the page itself is taken over: the window always shows the server the program knows.
  if (auto base = server_base_url(app)) target = page_on_base(std::move(*base), *parsed).href();
  if (!post_open_app_window_task(app, std::move(target))) return error_reply(POST_FAILED);
  return ok_reply();
}

// Requests need little stack (the JSON reader does not recurse), and a small one lets as many
// connections be served as the descriptor budget allows.
constexpr std::size_t CONNECTION_STACK_SIZE = 256 * 1024;

// Answers the requests of one connection, in order, until it ends.
void serve_control_connection(const fw::AppHandle& app, os::UnixStream& connection,
                              ConnectionRoster::Member& member) {
  auto writer = connection.duplicate();
  if (!writer) return;
  os::LineReader reader(connection, SOCKET_READ_BUFFER_SIZE, &member);
  for (;;) {
    auto line = reader.read_line();
    if (!line || !*line) return;
    std::string_view request = **line;
    if (request.ends_with('\n')) {
      request.remove_suffix(1);
    } else if (member.closing()) {
      return;  // the end came from making room, not from the tool
    }
    if (request.ends_with('\r')) request.remove_suffix(1);
    const std::string reply = handle_control_request(app, request);
    if (reply.empty()) return;
    if (!writer->write_all(reply)) return;
  }
}

void run_control_connection(const fw::AppHandle& app, os::UnixStream& connection,
                            ConnectionRoster::Member& member) {
  if (!control_peer_allowed(connection)) return;
  serve_control_connection(app, connection, member);
}

void accept_control_connections(fw::AppHandle app, os::UnixListener listener,
                                std::chrono::milliseconds stall) {
  auto roster =
      std::make_shared<ConnectionRoster>(control_connection_limit(os::descriptor_limit()), stall);
  for (;;) {
    auto accepted = listener.accept();
    if (!accepted) {
      os::sleep_for(ACCEPT_RETRY_PAUSE);
      continue;
    }
    auto connection = std::make_shared<os::UnixStream>(std::move(*accepted));
    std::shared_ptr<ConnectionRoster::Member> member = roster->admit(*connection);
    auto started = spawn_detached(
        "velun-conn",
        [app, connection = std::move(connection), member = std::move(member)]() mutable {
          run_control_connection(app, *connection, *member);
          // The roster lets go of the stream before it is closed.
          member.reset();
          connection.reset();
        },
        CONNECTION_STACK_SIZE);
    if (!started) {
      // Without threads no connection can be served; the listening socket closes with this one.
      report_error("control socket closed: could not start a connection thread: " +
                   started.error().text);
      return;
    }
  }
}

}  // namespace

std::string handle_control_request(const fw::AppHandle& app, std::string_view line) {
  if (!os::is_valid_utf8(line)) return {};
  auto request = parse_json_text(line);
  if (!request) return error_reply("not JSON: " + request.error().text);

  if (is_true(json_member(*request, "info"))) return info_reply();
  if (const fw::Json* update = json_member(*request, "update");
      update != nullptr && update->is_string())
    return update_request(app, update->get<std::string>());
  if (const fw::Json* open = json_member(*request, "open"); open != nullptr && open->is_string())
    return open_request(app, open->get<std::string>());
  if (is_true(json_member(*request, "raise"))) {
    if (!post_raise_app_window_task(app)) return error_reply(POST_FAILED);
    return ok_reply();
  }
  return error_reply("expected open or raise");
}

std::size_t control_connection_limit(std::uint64_t descriptor_limit) {
  // Two descriptors a connection, and at most a quarter of the limit for all of them; the
  // ceiling keeps the threads within what a user may start.
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(descriptor_limit / 8, 1, MAX_CONTROL_CONNECTIONS));
}

bool control_peer_allowed(const os::UnixStream& connection) {
  const auto peer = connection.peer_credentials();
  return peer && peer->uid == ::geteuid();
}

void listen_on_control_socket(fw::AppHandle app, std::chrono::milliseconds stall) {
  const auto path = socket_path("app.sock", "velun-app");
  if (!path) return;
  if (const auto folder = os::parent_folder(*path)) (void)os::create_folders(*folder, 0777);
  (void)os::remove_file(*path);

  auto bound = os::UnixListener::bind(*path);
  if (!bound) {
    // Errors of binding already name the path; other socket errors do not.
    const std::string shown = os::utf8_lossy(*path);
    std::string text = bound.error().text;
    if (text.starts_with(shown + ": ")) text.erase(0, shown.size() + 2);
    report_error("could not listen on " + shown + ": " + text);
    return;
  }
  auto listener = std::make_shared<os::UnixListener>(std::move(*bound));
  auto started = spawn_detached("velun-control", [app, listener, stall] {
    accept_control_connections(app, std::move(*listener), stall);
  });
  if (!started) fatal("failed to spawn thread");
}

}  // namespace velun
