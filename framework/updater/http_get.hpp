// One HTTP GET through libsoup, with the updater's TLS settings, streaming a successful body.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace velun::fw::updater_detail {

struct TlsOptions {
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  // PEM file trusted in addition to the system's certificate authorities; empty for none.
  std::string extra_ca_file;
};

struct HttpRequest {
  std::string url;
  std::string accept;  // value of the Accept header
  TlsOptions tls;
  // Whether plain HTTP is allowed, for the address asked for and for every redirect.
  bool allow_insecure_transport = false;
  // A body collected in memory (no sink) longer than this fails the request.
  std::optional<std::uint64_t> max_body;
};

// Status and headers of the final response (after redirects).
struct ResponseHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent

  // The first header of that name (names compared without regard to ASCII case).
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  [[nodiscard]] bool success() const { return status >= 200 && status <= 299; }
};

struct HttpResponse {
  ResponseHead head;
  std::string body;  // empty when a sink took the body
};

// Called for every chunk of a 2xx body, with the final response's head.
using BodySink = std::function<void(std::string_view chunk, const ResponseHead& head)>;

// A transport failure is an error; any HTTP status is a response. Without a sink the body of a
// 2xx response is collected into HttpResponse::body (failing once it passes max_body); bodies of
// other statuses are dropped.
[[nodiscard]] Result<HttpResponse> http_get(const HttpRequest& request, const BodySink& sink = {});

// A "Content-Length" value: an optional "+" and decimal digits that fit in 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The standard reason phrase of a status code; none for an unregistered code.
std::optional<std::string_view> reason_phrase(long status);

}  // namespace velun::fw::updater_detail
