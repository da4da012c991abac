/*
 * Builds at compile time a 256-entry table with one bit per EncodeSet for each byte, which in_set
 * reads, and implements percent_decode. A character is added to its own set and to the wider sets
 * in the same mask, so each wider set holds every character of the narrower ones.
 */
#include "url/percent_encode.hpp"

namespace velun::url::detail {
namespace {

constexpr std::uint8_t bit(EncodeSet set) { return static_cast<std::uint8_t>(set); }

constexpr std::array<std::uint8_t, 256> build_table() {
  std::array<std::uint8_t, 256> table{};
  constexpr std::uint8_t all = bit(EncodeSet::c0_control) | bit(EncodeSet::fragment) |
                               bit(EncodeSet::query) | bit(EncodeSet::special_query) |
                               bit(EncodeSet::path) | bit(EncodeSet::userinfo) |
                               bit(EncodeSet::component);
  for (int b = 0; b < 256; ++b) {
    // Controls, 0x7F and every byte above 0x7E start out in all seven sets.
    if (b < 0x20 || b > 0x7E) table[b] = all;
  }
  auto add = [&](std::string_view chars, std::uint8_t sets) {
    for (char ch : chars) table[static_cast<unsigned char>(ch)] |= sets;
  };
  constexpr std::uint8_t from_query = bit(EncodeSet::query) | bit(EncodeSet::special_query) |
                                      bit(EncodeSet::path) | bit(EncodeSet::userinfo) |
                                      bit(EncodeSet::component);
  constexpr std::uint8_t from_path =
      bit(EncodeSet::path) | bit(EncodeSet::userinfo) | bit(EncodeSet::component);
  constexpr std::uint8_t from_userinfo = bit(EncodeSet::userinfo) | bit(EncodeSet::component);
  add(" \"<>`", bit(EncodeSet::fragment));
  // The query characters also go into special_query, path, userinfo and component.
  add(" \"#<>", from_query);
  add("'", bit(EncodeSet::special_query));
  add("?^`{}", from_path);
  add("/:;=@[\\]^|", from_userinfo);
  add("$%&+,", bit(EncodeSet::component));
  return table;
}

// Built once during compilation, so encode_set_table never runs build_table at run time.
constexpr std::array<std::uint8_t, 256> kTable = build_table();

}  // namespace

const std::array<std::uint8_t, 256>& encode_set_table() { return kTable; }

}  // namespace velun::url::detail

namespace velun::url {

using detail::hex_value;
using detail::is_ascii_hex;

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    char ch = input[i];
    // The check needs both digits to exist; at the end of "%4" the "%" is copied as it is.
    if (ch == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
        is_ascii_hex(input[i + 2])) {
      // Decoded bytes are not scanned again: "%2541" becomes "%41" because i skips past both
      // digits.
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace velun::url
