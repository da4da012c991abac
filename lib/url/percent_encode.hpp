// The URL Standard's percent-encode sets and byte-wise percent-encoding and decoding. Every byte
// of a multi-byte UTF-8 sequence is above 0x7E and so is in every set, which is why encoding byte
// by byte equals encoding code point by code point.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velun::url {

// "%XY" for one byte, in upper-case hex.
inline void percent_encode_byte(unsigned char byte, std::string& out) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[byte >> 4];
  out += hex[byte & 0xF];
}

// Percent-decodes bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view input);

}  // namespace velun::url

namespace velun::url::detail {

enum class EncodeSet : std::uint8_t {
  c0_control = 1,
  fragment = 2,
  query = 4,
  special_query = 8,
  path = 16,
  userinfo = 32,
  component = 64,
};

// One bit per set for each byte.
const std::array<std::uint8_t, 256>& encode_set_table();

inline bool in_set(unsigned char byte, EncodeSet set) {
  return (encode_set_table()[byte] & static_cast<std::uint8_t>(set)) != 0;
}

inline void append_encoded(unsigned char byte, EncodeSet set, std::string& out) {
  if (in_set(byte, set)) {
    percent_encode_byte(byte, out);
  } else {
    out += static_cast<char>(byte);
  }
}

// Copies runs that need no encoding in one piece.
inline void append_encoded(std::string_view text, EncodeSet set, std::string& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!in_set(byte, set)) continue;
    out.append(text.data() + start, i - start);
    percent_encode_byte(byte, out);
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
}

inline bool is_ascii_hex(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}
inline bool is_ascii_digit(char ch) { return ch >= '0' && ch <= '9'; }
inline bool is_ascii_alpha(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
inline char to_lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }
inline int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return ch - 'A' + 10;
}

}  // namespace velun::url::detail
