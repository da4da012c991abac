/*
 * Performs one HTTP GET through libsoup and follows redirects itself, so that the scheme of every
 * hop is checked against the insecure-transport setting. http_get first loads any extra CA file,
 * then makes a session with content decoding removed. It then loops over one message per address,
 * with libsoup's own redirects turned off. A 3xx response that carries a Location moves to the
 * next address, up to ten times. A 2xx body is read in 256 KiB chunks, either into the caller's
 * sink or into memory bounded by max_body. The updater's TLS options are applied through each
 * message's accept-certificate signal, whose TlsCheck lives on the loop's stack for that one send.
 */
#include "http_get.hpp"

#include <libsoup/soup.h>

#include <charconv>
#include <memory>

#include "framework/glib_ptr.hpp"
#include "framework/updater.hpp"

namespace velun::fw::updater_detail {
namespace {

// libsoup is the engine's own HTTP stack, already in the process: the updater adds no library.
struct CertificateList {
  GList* list = nullptr;
  CertificateList() = default;
  CertificateList(const CertificateList&) = delete;
  CertificateList& operator=(const CertificateList&) = delete;
  // Each certificate in the list is unreferenced and the list freed on scope exit; copying is
  // deleted so this happens only once.
  ~CertificateList() { g_list_free_full(list, g_object_unref); }
};

// This limit is checked before a redirect is followed, so ten redirects are followed and an
// eleventh fails.
constexpr int kMaxRedirects = 10;
// The same parse flags are used for the address asked for and for every Location, so both are read
// alike.
constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);
// No overall time limit (a large archive on a slow line is fine), but a dead peer must not leave
// the check or the download hanging forever.
constexpr guint kIoTimeoutSeconds = 60;
// One buffer of this size is reused for every read of a body.
constexpr gsize kReadChunk = 256 * 1024;

// Only A to Z are folded, so bytes outside ASCII must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_redirect(guint status) {
  // Only these statuses are followed, and only when they carry a Location; 300 and 304 come back
  // as ordinary responses.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the certificate check needs of the request.
struct TlsCheck {
  const TlsOptions* options = nullptr;
  GList* extra_authorities = nullptr;  // GTlsCertificate*, from the extra CA file
  std::string host;
  guint16 port = 443;
};

// Called only when the system's authorities did not accept the server's certificate.
gboolean on_accept_certificate(SoupMessage*, GTlsCertificate* peer, GTlsCertificateFlags errors,
                               gpointer data) {
  // With accept_invalid_certs, any error passes unless names are checked and the name is wrong.
  // Otherwise, a name mismatch alone passes when names are not checked. Anything else needs one of
  // the extra authorities to verify the peer.
  const auto* check = static_cast<const TlsCheck*>(data);
  const bool names_checked = !check->options->accept_invalid_hostnames;
  const auto name_error = static_cast<guint>(G_TLS_CERTIFICATE_BAD_IDENTITY);
  if (check->options->accept_invalid_certs)
    return !names_checked || (static_cast<guint>(errors) & name_error) == 0;
  // This applies only when the name mismatch is the sole error; any other error still has to pass
  // an extra authority.
  if (static_cast<guint>(errors) == name_error && !names_checked) return TRUE;
  GObjectPtr<GSocketConnectable> identity;
  // A null identity makes g_tls_certificate_verify skip the host-name check, which is how
  // accept_invalid_hostnames reaches this path.
  if (names_checked)
    identity = GObjectPtr<GSocketConnectable>::adopt(
        g_network_address_new(check->host.c_str(), check->port));
  for (GList* item = check->extra_authorities; item; item = item->next) {
    const GTlsCertificateFlags flags =
        g_tls_certificate_verify(peer, identity.get(), G_TLS_CERTIFICATE(item->data));
    // A single authority that reports no error at all is enough; with no extra CA file the list is
    // empty and the certificate is refused.
    if (flags == 0) return TRUE;
  }
  return FALSE;
}

std::string uri_text(GUri* uri) {
  char* text = g_uri_to_string(uri);
  // A URI that cannot be turned into text gives an empty string.
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

std::string error_text(const GError* error) {
  return error && error->message ? error->message : "unknown error";
}

// Status and headers of a response as they came.
ResponseHead head_of(SoupMessage* message) {
  ResponseHead head;
  // Every header is kept in the order sent, repeats included.
  head.status = static_cast<long>(soup_message_get_status(message));
  soup_message_headers_foreach(
      soup_message_get_response_headers(message),
      [](const char* name, const char* value, gpointer data) {
        static_cast<ResponseHead*>(data)->headers.emplace_back(name, value);
      },
      &head);
  return head;
}

}  // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // A linear scan that returns the first match, so a repeated header yields its first value.
    if (ascii_iequal(key, name)) return std::string_view{value};
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  // The value "+" alone becomes empty and fails. from_chars rejects a minus sign, trailing text
  // such as "12a", and values past 64 bits. "1024" gives 1024.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number, 10);
  if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return number;
}

Result<HttpResponse> http_get(const HttpRequest& request, const BodySink& sink) {
  const std::string& address = request.url;
  auto unreachable = [&address](const std::string& why) {
    return fail("could not reach " + address + ": " + why);
  };

  // This list must outlive every message of the loop, because each TlsCheck points into it.
  CertificateList authorities;
  if (!request.tls.extra_ca_file.empty()) {
    GError* error = nullptr;
    authorities.list =
        g_tls_certificate_list_new_from_file(request.tls.extra_ca_file.c_str(), &error);
    GErrorPtr held(error);
    // An unreadable CA file ends the request before any connection is made.
    if (held)
      return fail("could not read the CA file " + request.tls.extra_ca_file + ": " +
                  error_text(held.get()));
  }

  const std::string user_agent = updater_user_agent();
  // libsoup's "timeout" bounds each network read or write, not the whole transfer.
  auto session = GObjectPtr<SoupSession>::adopt(soup_session_new_with_options(
      "user-agent", user_agent.c_str(), "timeout", kIoTimeoutSeconds, nullptr));
  // Bodies arrive as sent: a length announced by the server is the length counted.
  soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);

  GError* parse_error = nullptr;
  GUriPtr uri(g_uri_parse(address.c_str(), kUriFlags, &parse_error));
  GErrorPtr held_parse(parse_error);
  if (!uri) return unreachable(error_text(held_parse.get()));

  for (int redirects = 0;; ++redirects) {
    // The scheme is checked on every turn of the loop, so the first address and every redirect
    // follow the same rule; `redirects` only chooses the wording of the refusal.
    const std::string scheme = g_uri_get_scheme(uri.get());
    // A signed archive is still no reason to fetch it in the clear: the address asked for
    // follows the same rule as a redirect.
    if (scheme != "https" && (scheme != "http" || !request.allow_insecure_transport)) {
      const std::string why =
          scheme == "http" ? "plain HTTP is allowed only with the updater setting "
                             "dangerousInsecureTransportProtocol"
          : request.allow_insecure_transport ? "the updater fetches only HTTPS and HTTP addresses"
                                             : "the updater fetches only HTTPS addresses";
      if (redirects == 0) return fail("refused " + address + ": " + why);
      return fail("refused " + address + ": it redirects to " + uri_text(uri.get()) + ", and " +
                  why);
    }

    auto message =
        GObjectPtr<SoupMessage>::adopt(soup_message_new_from_uri(SOUP_METHOD_GET, uri.get()));
    if (!message) return unreachable("not an HTTP address");
    // With libsoup's own redirect handling off, a 3xx comes back to this loop, which checks the
    // next address before fetching it.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept",
                                 request.accept.c_str());
    // The host falls back to empty when the URI has none, and the port to 443 when g_uri_get_port
    // reports none.
    TlsCheck check{
        &request.tls, authorities.list, g_uri_get_host(uri.get()) ? g_uri_get_host(uri.get()) : "",
        static_cast<guint16>(g_uri_get_port(uri.get()) > 0 ? g_uri_get_port(uri.get()) : 443)};
    g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(on_accept_certificate),
                     &check);

    GError* error = nullptr;
    auto stream = GObjectPtr<GInputStream>::adopt(
        soup_session_send(session.get(), message.get(), nullptr, &error));
    GErrorPtr held(error);
    // Only a transport failure leaves no stream; an HTTP error status still arrives as a stream
    // with a status.
    if (!stream) return unreachable(error_text(held.get()));

    HttpResponse response;
    response.head = head_of(message.get());
    const guint status = soup_message_get_status(message.get());
    // A 3xx without a Location falls through and is returned as a plain response, with its body
    // dropped.
    if (is_redirect(status)) {
      const char* location = soup_message_headers_get_one(
          soup_message_get_response_headers(message.get()), "Location");
      if (location) {
        if (redirects >= kMaxRedirects) return unreachable("more than 10 redirects");
        GError* relative_error = nullptr;
        // A Location may be relative and is resolved against the current address.
        GUriPtr next(g_uri_parse_relative(uri.get(), location, kUriFlags, &relative_error));
        GErrorPtr held_relative(relative_error);
        if (!next)
          return unreachable("a redirect to " + std::string(location) + ": " +
                             error_text(held_relative.get()));
        (void)g_input_stream_close(stream.get(), nullptr, nullptr);
        uri = std::move(next);
        continue;
      }
    }
    // Bodies of other statuses are not the resource asked for.
    if (response.head.success()) {
      const auto too_large = [&] {
        // It was reached: the answer is what fails.
        return fail("the answer of " + address + " is larger than " +
                    std::to_string(*request.max_body) + " bytes");
      };
      // This early check runs only for in-memory bodies with a limit. For example, with max_body
      // 1000 and a Content-Length of 5000, the request fails before anything is read. A missing or
      // malformed length is left to the running count below.
      if (!sink && request.max_body) {
        const auto length = response.head.header("Content-Length");
        const auto announced = length ? parse_content_length(*length) : std::nullopt;
        if (announced && *announced > *request.max_body) return too_large();
      }
      std::string buffer(kReadChunk, '\0');
      for (;;) {
        GError* read_error = nullptr;
        const gssize got =
            g_input_stream_read(stream.get(), buffer.data(), buffer.size(), nullptr, &read_error);
        GErrorPtr held_read(read_error);
        if (got < 0) return unreachable(error_text(held_read.get()));
        if (got == 0) break;
        const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        if (sink) {
          // A sink receives each chunk as it arrives, and no size limit is applied to it here.
          sink(chunk, response.head);
        } else {
          // The running count also catches bodies that announce no length or run past it. For
          // example, with a limit of 1000, 900 bytes already held plus a 200-byte chunk gives 1100
          // and fails.
          if (request.max_body && response.body.size() + chunk.size() > *request.max_body)
            return too_large();
          response.body.append(chunk);
        }
      }
    }
    (void)g_input_stream_close(stream.get(), nullptr, nullptr);
    // For a non-2xx status, the head comes back with an empty body.
    return response;
  }
}

}  // namespace velun::fw::updater_detail
