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

// The key belongs to the server's own pages: same scheme, host and port, never an opaque origin.
std::optional<std::string> refusal(const fw::AppHandle& app, const std::optional<url::Url>& page) {
  const auto base = server_base_url(app);
  if (!base) return "the server has not answered yet";
  if (!page || !url::same_origin(*page, *base)) return "only the server's pages get the key";
  return std::nullopt;
}

}  // namespace

void app_key(const fw::Webview& caller, const std::string& origin, fw::Resolver resolver) {
  const fw::AppHandle& app = caller.app();
  // The calling document's own origin, not the view's address, which moves to the next page
  // before the calling document has gone.
  auto page = url::Url::parse(origin);
  std::optional<url::Url> document;
  if (page) document = std::move(*page);
  if (auto refused = refusal(app, document)) return resolver.reject(*refused);
  app.runtime().spawn_blocking([] { return fetch_server_key(); },
                               [app, document, resolver](Result<std::string> key) {
                                 // The server may have changed while the key was fetched.
                                 if (auto refused = refusal(app, document))
                                   return resolver.reject(*refused);
                                 if (key)
                                   resolver.resolve(fw::Json(std::move(*key)));
                                 else
                                   resolver.reject(key.error().text);
                               });
}

}  // namespace velun
