#include "http_get.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "framework/updater.hpp"
#include "os/fs.hpp"

namespace velun::fw::updater_detail {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

struct Transfer {
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  std::string* body = nullptr;
  ResponseHead head;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line{data, size * count};
  // Every response (a redirect, an interim 1xx) starts with a status line; keep the last one's.
  if (line.starts_with("HTTP/")) {
    transfer->head.headers.clear();
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer->head.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                        std::string(trim_ows(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
  transfer->head.status = status;
  // Bodies of error statuses are not the resource asked for.
  if (!transfer->head.success()) return size * count;
  std::string_view chunk{data, size * count};
  if (transfer->sink && *transfer->sink) {
    (*transfer->sink)(chunk, transfer->head);
  } else {
    transfer->body->append(chunk);
  }
  return size * count;
}

// The system's certificate authorities plus the extra file, as one PEM bundle.
Result<std::string> ca_bundle_with(CURL* handle, const std::string& extra_ca_file) {
  std::string bundle;
  char* default_file = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &default_file) == CURLE_OK && default_file) {
    if (auto system = os::read_file(default_file)) bundle = std::move(*system);
  }
  auto extra = os::read_file(extra_ca_file);
  if (!extra) return fail(extra.error().wrap("could not read the CA file " + extra_ca_file));
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  bundle += *extra;
  return bundle;
}

}  // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequal(key, name)) return std::string_view{value};
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number, 10);
  if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return number;
}

Result<HttpResponse> http_get(const HttpRequest& request, const BodySink& sink) {
  init_curl_once();
  CurlPtr curl{curl_easy_init()};
  if (!curl) return fail("could not start an HTTP request");
  CURL* handle = curl.get();

  HttpResponse response;
  Transfer transfer;
  transfer.handle = handle;
  transfer.sink = &sink;
  transfer.body = &response.body;

  SlistPtr headers;
  std::string accept_header = "Accept: " + request.accept;
  headers.reset(curl_slist_append(headers.release(), accept_header.c_str()));
  if (!headers) return fail("could not start an HTTP request");

  std::string user_agent = updater_user_agent();
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                   request.allow_insecure_redirects ? "http,https" : "https");
  // No overall time limit (a large archive on a slow line is fine), but a dead peer must not
  // leave the check or the download hanging forever.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, request.tls.accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, request.tls.accept_invalid_hostnames ? 0L : 2L);

  std::string ca_bundle;
  if (!request.tls.extra_ca_file.empty()) {
    ca_bundle = VELUN_TRY(ca_bundle_with(handle, request.tls.extra_ca_file));
    curl_blob blob{ca_bundle.data(), ca_bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
  }

  CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return fail("could not reach " + request.url + ": " + text);
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  transfer.head.status = status;
  response.head = std::move(transfer.head);
  return response;
}

}  // namespace velun::fw::updater_detail
