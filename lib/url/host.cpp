/*
 * Turns the host text of a URL into its serialized form, following the WHATWG host parser.
 * parse_host sends bracketed input to the IPv6 parser and opaque hosts to a check-and-encode step.
 * Everything else is percent-decoded when needed and passed to domain_to_ascii, and a domain whose
 * last label looks numeric is then reparsed as IPv4. Results go into out, and any Failure other
 * than none says why the host was refused. IDNA mapping uses ICU's UTS #46 implementation through
 * two lazily opened shared instances, one with STD3 rules.
 */
#include "url/host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>

#include "url/percent_encode.hpp"

namespace velun::url::detail {
namespace {

// Refused in every host, opaque ones included; '%' is not here because an opaque host may hold
// percent-escapes.
bool is_forbidden_host_byte(unsigned char ch) {
  switch (ch) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains also refuse C0 controls, '%' and DEL; the test runs on the ASCII result of mapping.
bool is_forbidden_domain_byte(unsigned char ch) {
  return is_forbidden_host_byte(ch) || ch <= 0x1F || ch == '%' || ch == 0x7F;
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using IdnaPtr = std::unique_ptr<UIDNA, IdnaCloser>;

// The UTS #46 instances are immutable once opened, so all threads may share them.
const UIDNA* idna_instance(bool be_strict) {
  // A function-local static is initialised once even under concurrent first calls; the error code
  // is not examined, and a null instance is caught by uts46_to_ascii.
  static const IdnaPtr lenient = [] {
    UErrorCode error = U_ZERO_ERROR;
    return IdnaPtr(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                       UIDNA_NONTRANSITIONAL_TO_ASCII |
                                       UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                   &error));
  }();
  // Same options plus UIDNA_USE_STD3_RULES, which limits ASCII in labels to letters, digits and
  // hyphen.
  static const IdnaPtr strict = [] {
    UErrorCode error = U_ZERO_ERROR;
    return IdnaPtr(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                       UIDNA_NONTRANSITIONAL_TO_ASCII |
                                       UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_USE_STD3_RULES,
                                   &error));
  }();
  return be_strict ? strict.get() : lenient.get();
}

bool uts46_to_ascii(std::string_view domain, bool be_strict, std::string& out) {
  const UIDNA* idna = idna_instance(be_strict);
  // The cap keeps domain.size() * 2 + 16 and the int32 lengths ICU takes from overflowing.
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return false;
  // Hyphen placement is never checked; label and name lengths only when strict.
  std::uint32_t ignored =
      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (!be_strict) {
    ignored |=
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  }
  // The first attempt guesses twice the input plus 16 bytes; on U_BUFFER_OVERFLOW_ERROR ICU
  // reports the length it needs, the buffer is resized to it, and the second attempt fits.
  out.resize(domain.size() * 2 + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode error = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                               out.data(), static_cast<std::int32_t>(out.size()), &info, &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    // info.errors carries per-label UTS #46 error bits that can be set while error is still a
    // success code; any bit outside ignored refuses the domain.
    if (U_FAILURE(error) || (info.errors & ~ignored) != 0) return false;
    out.resize(static_cast<std::size_t>(length));
    return true;
  }
  return false;
}

// The IPv4 number parser; nullopt on failure. Values above 2^32 saturate, which is enough to
// reject them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  // A "0x" or "0X" prefix selects hex and a leading "0" with more after it selects octal: "0x1F"
  // is 31, "017" is 15, "0" alone is decimal 0 and a bare "0x" is 0.
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char ch : input) {
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex(ch)) return std::nullopt;
      digit = hex_value(ch);
    } else if (radix == 8) {
      if (ch < '0' || ch > '7') return std::nullopt;
      digit = ch - '0';
    } else {
      if (!is_ascii_digit(ch)) return std::nullopt;
      digit = ch - '0';
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // The cap keeps the multiplication from overflowing on long inputs while staying above any
    // value parse_ipv4 accepts.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// Looks only at the last label, ignoring one trailing dot: "example.1", "1.2.3.4." and "a.0x10"
// qualify, while "example.com" and "a.." do not.
bool ends_in_a_number(std::string_view input) {
  if (input.empty()) return false;
  if (input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;
  }
  std::size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char ch : last) digits = digits && is_ascii_digit(ch);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Failure parse_ipv4(std::string_view input, std::string& out) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return Failure::invalid_ipv4;
    auto number = parse_ipv4_number(part);
    if (!number) return Failure::invalid_ipv4;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return Failure::invalid_ipv4;
  }
  // count is at least 1 here, since the loop stores a part before it can stop.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return Failure::invalid_ipv4;
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  out.clear();
  // Prints each byte in decimal without leading zeros, at most three digits each.
  for (int shift = 24; shift >= 0; shift -= 8) {
    char digits[4];
    out.append(digits,
               std::to_chars(digits, digits + sizeof digits, (address >> shift) & 0xFF).ptr);
    if (shift != 0) out += '.';
  }
  return Failure::none;
}

// Fills eight 16-bit pieces from the left. compress records the piece index where "::" stood, and
// the pieces written after it are later shifted to the end.
Failure parse_ipv6(std::string_view input, std::string& out) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  // A leading colon must be "::"; it reserves piece 0 and sets compress to 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return Failure::invalid_ipv6;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return Failure::invalid_ipv6;
    if (at(p) == ':') {
      if (compress != -1) return Failure::invalid_ipv6;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return Failure::invalid_ipv6;
      p -= static_cast<std::size_t>(length);
      if (piece_index > 6) return Failure::invalid_ipv6;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return Failure::invalid_ipv6;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return Failure::invalid_ipv6;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return Failure::invalid_ipv6;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return Failure::invalid_ipv6;
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return Failure::invalid_ipv6;
      break;
    }
    // A colon after a piece must be followed by more input, so a single trailing ':' fails.
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return Failure::invalid_ipv6;
    } else if (at(p) != -1) {
      return Failure::invalid_ipv6;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // For "1::2", piece 0 holds 1, compress is 2 and piece 2 holds 2; one swap moves the 2 to piece
  // 7, giving 1:0:0:0:0:0:0:2.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return Failure::invalid_ipv6;
  }

  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_length = 1;
  // Strict '>' keeps the first of equal runs, and best_length starting at 1 leaves single zeros
  // alone: 1:0:0:2:0:0:0:3 prints as [1:0:0:2::3].
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  out.clear();
  out += '[';
  static constexpr char hex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    // At index 0 the extra ':' gives the leading "::", and elsewhere the colon after the previous
    // piece is the first of the pair. A run that reaches index 7 ends the text with "::", and all
    // zeros print as [::].
    if (i == best) {
      if (i == 0) out += ':';
      out += ':';
      i += best_length - 1;
      continue;
    }
    std::uint16_t piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (piece >> shift) & 0xF;
      // Leading zero digits are skipped but the last digit always prints, so a zero piece shows as
      // "0".
      if (digit != 0 || started || shift == 0) {
        out += hex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return Failure::none;
}

// Only host-wide forbidden bytes are refused, so '%' and non-ASCII bytes pass on to the c0_control
// encoding; an empty input gives an empty host without failure.
Failure parse_opaque_host(std::string_view input, std::string& out) {
  for (char ch : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(ch))) {
      return Failure::invalid_domain_character;
    }
  }
  out.clear();
  append_encoded(input, EncodeSet::c0_control, out);
  return Failure::none;
}

}  // namespace

Failure domain_to_ascii(std::string_view domain, bool be_strict, std::string& out) {
  bool ascii = true;
  for (char ch : domain) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii && !be_strict) {
    // UTS #46 maps ASCII only by lower-casing it, and ASCII "xn--" labels are kept as written.
    out.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) out[i] = to_lower(domain[i]);
  } else if (!uts46_to_ascii(domain, be_strict, out)) {
    return Failure::invalid_idn;
  }
  // Refused for both paths: the lenient ICU options ignore empty labels, and the ASCII path checks
  // nothing itself.
  if (out.empty()) return Failure::invalid_idn;
  // Runs on the mapped output, so forbidden characters produced by mapping are caught too.
  for (char ch : out) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(ch))) {
      return Failure::invalid_domain_character;
    }
  }
  return Failure::none;
}

Failure parse_host(std::string_view input, bool opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    // The brackets must enclose the whole input; "[" alone or "[::1" fails without reaching the
    // IPv6 parser, and "[]" fails there for having no pieces.
    if (input.size() < 2 || input.back() != ']') return Failure::invalid_ipv6;
    return parse_ipv6(input.substr(1, input.size() - 2), out);
  }
  // Opaque hosts skip IDNA and IPv4, and unlike domains they may be empty.
  if (opaque) return parse_opaque_host(input, out);
  if (input.empty()) return Failure::empty_host;
  Failure failure;
  // IDNA sees the text after percent_decode, so escapes cannot hide bytes from mapping or the
  // forbidden-byte check.
  if (input.find('%') != std::string_view::npos) {
    failure = domain_to_ascii(percent_decode(input), false, out);
  } else {
    failure = domain_to_ascii(input, false, out);
  }
  if (failure != Failure::none) return failure;
  // The test runs on the ASCII form, so digits produced by IDNA mapping count too; out is moved
  // away first because parse_ipv4 clears out before it has read the input.
  if (ends_in_a_number(out)) {
    std::string ascii = std::move(out);
    return parse_ipv4(ascii, out);
  }
  return Failure::none;
}

}  // namespace velun::url::detail
