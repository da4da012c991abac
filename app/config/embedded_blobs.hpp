// Bytes that the build carries into the program (generated sources, see embed_tool.cpp).
#pragma once

#include <cstddef>
#include <string_view>

namespace velun::embedded {

// app/frontend/index.html, Brotli-compressed.
extern const unsigned char index_html[];
extern const std::size_t index_html_size;
// app/changelog/changelog.json as it is.
extern const unsigned char changelog_json[];
extern const std::size_t changelog_json_size;

inline std::string_view bytes_of(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace velun::embedded
