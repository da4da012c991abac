// Loads the web-platform-tests data files the URL tests run, and reads a Url the way the URL API
// presents it, so expected values compare as they stand.
#pragma once

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "url/url.hpp"

namespace velun::url::test {

inline std::filesystem::path testdata_dir() { return VELUN_TESTDATA_DIR; }

// Replaces "\\uXXXX" escapes of lone surrogates by U+FFFD, as a browser does when it turns the
// test's string into a URL's input; the JSON reader rejects them otherwise.
inline std::string replace_lone_surrogates(const std::string& text) {
  auto surrogate_at = [&](std::size_t i, char first, char last) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    char d0 = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 2])));
    char d1 = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 3])));
    return d0 == 'd' && d1 >= first && d1 <= last;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text, i, 2);
      ++i;
    } else if (surrogate_at(i, '8', 'b') && surrogate_at(i + 6, 'c', 'f')) {
      out.append(text, i, 12);
      i += 11;
    } else if (surrogate_at(i, '8', 'f')) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The parsed file, or none when it is absent or unreadable.
inline std::optional<nlohmann::json> load_json(const std::filesystem::path& relative) {
  std::ifstream in(testdata_dir() / relative, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto json = nlohmann::json::parse(replace_lone_surrogates(text.str()), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

// The URL API's getter for `name` ("href", "protocol", ..., "origin").
inline std::string api_getter(const Url& url, std::string_view name) {
  auto port = url.port() ? std::to_string(*url.port()) : std::string();
  if (name == "href") return url.href();
  if (name == "protocol") return std::string(url.scheme()) + ":";
  if (name == "username") return std::string(url.username());
  if (name == "password") return std::string(url.password());
  if (name == "hostname") return std::string(url.host().value_or(""));
  if (name == "host") {
    std::string host(url.host().value_or(""));
    return port.empty() ? host : host + ":" + port;
  }
  if (name == "port") return port;
  if (name == "pathname") return std::string(url.pathname());
  if (name == "search") {
    auto q = url.query();
    return q && !q->empty() ? "?" + std::string(*q) : std::string();
  }
  if (name == "hash") {
    auto f = url.fragment();
    return f && !f->empty() ? "#" + std::string(*f) : std::string();
  }
  if (name == "origin") return url.origin().serialize();
  return "<unknown getter>";
}

}  // namespace velun::url::test
