#include "key/key.hpp"

#include "common/home.hpp"
#include "common/json_text.hpp"
#include "os/socket.hpp"
#include "os/text.hpp"
#include "state/server_address.hpp"
#include "url/url.hpp"

namespace velun {
namespace {

constexpr std::string_view KEY_REQUEST = "{\"id\":\"key\",\"method\":\"app.key\",\"params\":{}}\n";

Result<std::string> key_from_reply(const fw::Json& reply) {
  if (const fw::Json* result = json_member(reply, "result")) {
    if (const fw::Json* key = json_member(*result, "key"); key != nullptr && key->is_string())
      return key->get<std::string>();
  }
  if (const fw::Json* error = json_member(reply, "error")) {
    if (const fw::Json* message = json_member(*error, "message");
        message != nullptr && message->is_string())
      return fail(message->get<std::string>());
  }
  return fail("the server handed out no key");
}

}  // namespace

Result<std::string> fetch_server_key() {
  const auto path = socket_path("velun.sock", "velun");
  if (!path) return fail("no velun home");
  os::UnixStream stream = VELUN_TRY(os::UnixStream::connect(*path));
  (void)stream.set_receive_timeout(SERVER_KEY_TIMEOUT);
  (void)stream.set_send_timeout(SERVER_KEY_TIMEOUT);
  VELUN_TRY(stream.write_all(KEY_REQUEST));

  os::LineReader reader(stream, SOCKET_READ_BUFFER_SIZE);
  const std::optional<std::string> line = VELUN_TRY(reader.read_line());
  const std::string text = line.value_or(std::string{});
  if (!os::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  auto reply = parse_json_text(text);
  if (!reply) return fail("not JSON: " + reply.error().text);
  return key_from_reply(*reply);
}

namespace {

// The key belongs to the server's own pages: same scheme, host and port, never an opaque origin,
// for the calling document and every document it is framed in. Another site on the same host
// (a page of 127.0.0.1 at another port) may be granted commands, but framing a server page
// must not get it the key.
std::optional<std::string> refusal(const fw::AppHandle& app,
                                   const std::vector<std::optional<url::Url>>& documents) {
  const auto base = server_base_url(app);
  if (!base) return "the server has not answered yet";
  for (const auto& document : documents) {
    if (!document || !url::same_origin(*document, *base))
      return "only the server's pages get the key";
  }
  return std::nullopt;
}

}  // namespace

void app_key(const fw::Webview& caller, const std::vector<std::string>& documents,
             fw::Resolver resolver) {
  const fw::AppHandle& app = caller.app();
  // The calling documents' own origins, not the view's address, which moves to the next page
  // before the calling document has gone.
  std::vector<std::optional<url::Url>> origins;
  for (const auto& origin : documents) {
    auto parsed = url::Url::parse(origin);
    origins.push_back(parsed ? std::optional<url::Url>(std::move(*parsed)) : std::nullopt);
  }
  if (origins.empty()) origins.emplace_back();
  if (auto refused = refusal(app, origins)) return resolver.reject(*refused);
  app.runtime().spawn_blocking([] { return fetch_server_key(); },
                               [app, origins, resolver](Result<std::string> key) {
                                 // The server may have changed while the key was fetched.
                                 if (auto refused = refusal(app, origins))
                                   return resolver.reject(*refused);
                                 if (key)
                                   resolver.resolve(fw::Json(std::move(*key)));
                                 else
                                   resolver.reject(key.error().text);
                               });
}

}  // namespace velun
