#include "channel/control_session.hpp"

#include "channel/control_request.hpp"
#include "common/json_text.hpp"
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

std::string error_reply(std::string text) {
  fw::Json reply = fw::Json::object();
  reply["error"] = std::move(text);
  reply["ok"] = false;
  return dump_json(reply) + "\n";
}

constexpr std::size_t KEPT_LINE_LIMIT = 1024;

constexpr std::string_view OK_REPLY = "{\"ok\":true}\n";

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

}  // namespace

ControlSession::Reply ControlSession::answer(std::string_view line) {
  if (line != m_last_line || m_last_line.empty()) {
    if (!os::is_valid_utf8(line)) return {};
    auto request = read_control_request(line);
    if (!request) return written(error_reply("not JSON: " + request.error().text));
    m_request = std::move(*request);
    // A tool that polls writes the same line again and again: a short line's reading is kept.
    m_last_line.assign(line.size() <= KEPT_LINE_LIMIT ? line : std::string_view());
  }
  switch (m_request.kind) {
    case ControlRequest::Kind::Info:
      return {info_reply()};
    case ControlRequest::Kind::Update:
      return update(m_request.argument);
    case ControlRequest::Kind::Open:
      return open(m_request.argument);
    case ControlRequest::Kind::Raise:
      if (!post_raise_app_window_task(m_app)) return written(error_reply(POST_FAILED));
      return {OK_REPLY};
    case ControlRequest::Kind::None:
      break;
  }
  return written(error_reply("expected open or raise"));
}

ControlSession::Reply ControlSession::written(std::string line) {
  m_written = std::move(line);
  return {m_written};
}

ControlSession::Reply ControlSession::update(const std::string& action) {
  if (action == "install") {
    start_update_install(m_app);
  } else if (action == "check") {
    start_update_check(m_app, false);
  } else if (action != "state") {
    return written(error_reply("expected update check, install or state"));
  }
  if (m_updates == nullptr) m_updates = &m_app.state<Updates>();
  // Read before the texts: a change made meanwhile makes the next request take them again.
  const std::uint64_t changes = m_updates->changes();
  if (!m_texts || changes != m_seen_changes) {
    m_texts = read_status_texts(*m_updates);
    m_seen_changes = changes;
  }
  return {"{\"ok\":true,\"state\":", m_texts->state, "}\n"};
}

ControlSession::Reply ControlSession::open(const std::string& address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return written(error_reply(address + ": " + parsed.error().text));
  std::string target = parsed->href();
  // Only the page itself is taken over: the window always shows the server the program knows.
  if (auto base = server_base_url(m_app)) target = page_on_base(std::move(*base), *parsed).href();
  if (!post_open_app_window_task(m_app, std::move(target)))
    return written(error_reply(POST_FAILED));
  return {OK_REPLY};
}

std::string handle_control_request(const fw::AppHandle& app, std::string_view line) {
  ControlSession session(app);
  std::string whole;
  for (const std::string_view piece : session.answer(line)) whole += piece;
  return whole;
}

}  // namespace velun
