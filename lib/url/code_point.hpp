// Reading UTF-8 text one code point at a time, for the pattern and expression readers. Internal to
// lib/url.
#pragma once

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velun::url::detail {

// Decodes the code point at `index` and sets `next` past it; ill-formed bytes read as U+FFFD.
inline UChar32 code_point_at(std::string_view input, std::size_t index, std::size_t& next) {
  std::int32_t i = static_cast<std::int32_t>(index);
  UChar32 c;
  U8_NEXT(input.data(), i, static_cast<std::int32_t>(input.size()), c);
  next = static_cast<std::size_t>(i);
  return c < 0 ? 0xFFFD : c;
}

}  // namespace velun::url::detail
