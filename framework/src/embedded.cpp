/*
 * Serves web pages built into the program as Brotli-compressed bytes, keyed by paths that start
 * with a slash. serve decodes the request path and tries it as given, with ".html" added, and as a
 * folder's index page, then falls back to the root index page. lookup scans the table in order and
 * decompresses the match anew on every call.
 */
#include "framework/embedded.hpp"

#include <brotli/decode.h>

#include <memory>

#include "url/percent_encode.hpp"

namespace velun::fw {

namespace {

std::optional<std::string> brotli_decompress(std::string_view input) {
  using State = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;
  State state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
              &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(input.data());
  std::size_t available_in = input.size();
  std::uint8_t buffer[16384];
  for (;;) {
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    // All input is given at once, so only a full output buffer loops; NEEDS_MORE_INPUT means the
    // stream ended early.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // corrupt, or the stream ends too early
  }
}

}  // namespace

std::string embedded_url(std::string_view path) {
  std::string out;
  out += kEmbeddedScheme;
  out += "://";
  out += kEmbeddedHost;
  out += '/';
  out += path;
  return out;
}

std::optional<std::string> EmbeddedAssets::lookup(std::string_view path) const {
  for (const auto& [key, bytes] : m_table.brotli_pages)
    if (key == path) return brotli_decompress(bytes);
  return std::nullopt;
}

std::optional<std::string> EmbeddedAssets::serve(std::string_view request_path) const {
  std::string path = url::percent_decode(request_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::string key = "/" + path;
  // For the request "docs" the keys tried are "/docs", "/docs.html" and "/docs/index.html"; an
  // empty path becomes "/index.html".
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (auto page = lookup(candidate)) return page;
  }
  // Any path without a page gets the root index page. The result is empty only when that page is
  // missing or fails to decompress.
  return lookup("/index.html");
}

std::vector<std::string> EmbeddedAssets::paths() const {
  std::vector<std::string> out;
  for (const auto& [key, bytes] : m_table.brotli_pages) out.push_back(key);
  return out;
}

}  // namespace velun::fw
