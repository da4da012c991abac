#include "channel/control_socket.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>

#include "base/fatal.hpp"
#include "base/report.hpp"
#include "base/thread.hpp"
#include "channel/connection_roster.hpp"
#include "channel/control_session.hpp"
#include "common/home.hpp"
#include "key/key.hpp"
#include "os/descriptor_limit.hpp"
#include "os/fs.hpp"
#include "os/process.hpp"
#include "os/text.hpp"

namespace velun {
namespace {

// A failing accept (out of descriptors, say) would otherwise spin a core at full speed.
constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE{10};

// Requests need little stack (the JSON reader does not recurse), and a small one lets as many
// connections be served as the descriptor budget allows.
constexpr std::size_t CONNECTION_STACK_SIZE = 256 * 1024;

// Answers the requests of one connection, in order, until it ends.
void serve_control_connection(const fw::AppHandle& app, os::UnixStream& connection,
                              ConnectionRoster::Member& member) {
  auto writer = connection.duplicate();
  if (!writer) return;
  os::LineReader reader(connection, SOCKET_READ_BUFFER_SIZE, &member);
  ControlSession session(app);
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
    const ControlSession::Reply reply = session.answer(request);
    if (std::ranges::all_of(reply, &std::string_view::empty)) return;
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
