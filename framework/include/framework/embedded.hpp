// The embedded-page service: pages carried in the program, served under a custom scheme with a
// fixed host (the local origin of the access policy).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velun::fw {

inline constexpr std::string_view kEmbeddedScheme = "app";
inline constexpr std::string_view kEmbeddedHost = "localhost";
// The page-bridge global object every page gets.
inline constexpr std::string_view kBridgeGlobal = "__VELUN_BRIDGE__";

// "app://localhost/" + path (path without a leading slash, e.g. "index.html").
std::string embedded_url(std::string_view path);

// A constant table from path ("/index.html") to Brotli-compressed page bytes.
struct AssetTable {
  std::vector<std::pair<std::string, std::string_view>> brotli_pages;
};

// The heap-held form the framework serves from.
class EmbeddedAssets {
 public:
  explicit EmbeddedAssets(AssetTable table) : m_table(std::move(table)) {}
  // The decompressed page for a request path, after the fallbacks: percent-decoding, "" means
  // "index.html", then path, path + ".html", path + "/index.html", else "index.html".
  [[nodiscard]] std::optional<std::string> serve(std::string_view request_path) const;
  [[nodiscard]] std::vector<std::string> paths() const;

 private:
  [[nodiscard]] std::optional<std::string> lookup(std::string_view path) const;
  AssetTable m_table;
};

}  // namespace velun::fw
