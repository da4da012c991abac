// The basic URL parser's state machine. Input is UTF-8; every step that works on code points
// works on bytes here, which gives the same result because percent-encoding and the delimiters
// only ever look at ASCII.
#include <array>
#include <cstdint>
#include <string>

#include "url/host.hpp"
#include "url/percent_encode.hpp"
#include "url/url_record.hpp"

namespace velun::url::detail {
namespace {

// Returned by code_at for any index outside the input, so a state sees the end of input as one
// more character after the last.
constexpr int kEof = -1;

// Covers U+0000 through the space. The unsigned compare keeps UTF-8 bytes of 0x80 and above out.
bool is_c0_or_space(char ch) { return static_cast<unsigned char>(ch) <= 0x20; }
bool is_tab_or_newline(char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; }

// Two bytes: an ASCII letter, then ':' or '|', as in "C|". The normalized form below allows only
// ':'.
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && text[1] == ':';
}
// A drive letter counts only when it ends the text or is followed by a delimiter: "c:/x" and "c:"
// qualify, "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Only text is lowered, so lower must already be in lower case. This way "%2E" matches "%2e".
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (to_lower(text[i]) != lower[i]) return false;
  }
  return true;
}
bool is_single_dot(std::string_view text) {
  return text == "." || equals_ignoring_case(text, "%2e");
}
bool is_double_dot(std::string_view text) {
  return text == ".." || equals_ignoring_case(text, ".%2e") || equals_ignoring_case(text, "%2e.") ||
         equals_ignoring_case(text, "%2e%2e");
}

// A serialized path holds one "/" before every segment.
bool has_one_segment(std::string_view path) {
  // The search starts at 1 to pass the leading '/'. "/a" has one segment, "/a/b" has two, and an
  // empty path has none.
  return !path.empty() && path.find('/', 1) == std::string_view::npos;
}
// For "/C:/x" this gives "C:"; an empty path gives an empty view.
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// Drops the last segment by cutting at the last '/', so "/a/b" becomes "/a" and "/a" becomes
// empty. A file path that is only a normalized drive letter, such as "/C:", is left whole, so ".."
// cannot climb above the drive.
void shorten_path(UrlRecord& url) {
  if (url.scheme == "file" && has_one_segment(url.path) &&
      is_normalized_windows_drive_letter(first_segment(url.path))) {
    return;
  }
  std::size_t last = url.path.rfind('/');
  if (last != std::string::npos) url.path.resize(last);
}

// Takes the base's credentials, host and port. The scheme, path, query and fragment are left to
// the caller.
void copy_authority(UrlRecord& url, const UrlView& base) {
  url.username.assign(base.username);
  url.password.assign(base.password);
  url.has_host = base.has_host;
  url.host.assign(base.host);
  url.port = base.port;
}

std::optional<std::uint16_t> default_port_of(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Removes leading and trailing C0 controls and spaces (only for a fresh parse) and every tab and
// newline; replaces ill-formed UTF-8 by U+FFFD, as decoding the input would.
std::string_view clean_input(std::string_view input, bool trim, std::string& storage) {
  // The caller asks for trimming only when no state override is given.
  if (trim) {
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  }
  // Input with no tab, newline or non-ASCII byte is returned as is, so the result may view the
  // caller's input rather than storage.
  bool needs_copy = false;
  for (char ch : input) {
    if (is_tab_or_newline(ch) || static_cast<unsigned char>(ch) >= 0x80) {
      needs_copy = true;
      break;
    }
  }
  if (!needs_copy) return input;
  storage.clear();
  storage.reserve(input.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  const std::size_t n = input.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char b = bytes[i];
    if (b < 0x80) {
      if (!is_tab_or_newline(static_cast<char>(b))) storage += static_cast<char>(b);
      ++i;
      continue;
    }
    // Length and allowed second-byte range of a well-formed sequence.
    std::size_t length = 0;
    // The bounds reject overlong forms after E0 (second byte at least A0), surrogates after ED (at
    // most 9F), overlong forms after F0 (at least 90) and anything past U+10FFFF after F4 (at most
    // 8F). The lead bytes C0, C1, F5 to FF and stray continuation bytes leave length 0.
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    }
    std::size_t good = 0;
    if (length != 0) {
      good = 1;
      // Tabs and newlines are ASCII, so they never sit inside a sequence.
      while (good < length && i + good < n) {
        unsigned char next = bytes[i + good];
        unsigned char lo = good == 1 ? low : 0x80, hi = good == 1 ? high : 0xBF;
        if (next < lo || next > hi) break;
        ++good;
      }
    }
    // A complete sequence is copied. Otherwise the valid prefix read so far, or a single bad byte,
    // becomes one U+FFFD. For E2 82 41, the prefix E2 82 is replaced once and 41 is then read as
    // 'A'.
    if (length != 0 && good == length) {
      storage.append(input.substr(i, length));
      i += length;
    } else {
      storage += "\xEF\xBF\xBD";
      i += good == 0 ? 1 : good;
    }
  }
  return storage;
}

// A 256-entry lookup table built at compile time. run_end tests each byte against it.
struct ByteSet {
  std::array<bool, 256> bits{};
  constexpr explicit ByteSet(std::string_view chars) {
    for (char ch : chars) bits[static_cast<unsigned char>(ch)] = true;
  }
};

// The end of the run starting at `from` that holds none of `stops`.
std::size_t run_end(std::string_view input, std::size_t from, const ByteSet& stops) {
  while (from < input.size() && !stops.bits[static_cast<unsigned char>(input[from])]) ++from;
  return from;
}

// The backslash is a delimiter only for special schemes, which is why each stop set comes in a
// pair.
constexpr ByteSet kAuthorityStops{"@/?#"}, kSpecialAuthorityStops{"@/?#\\"};
constexpr ByteSet kHostStops{":/?#[]"}, kSpecialHostStops{":/?#[]\\"};
constexpr ByteSet kPathStops{"/?#"}, kSpecialPathStops{"/\\?#"};
// Under an override, '?' and '#' belong to the path, so only slashes end a segment.
constexpr ByteSet kOverridePathStops{"/"}, kSpecialOverridePathStops{"/\\"};
constexpr ByteSet kOpaquePathStops{"?#"}, kQueryStops{"#"};

}  // namespace

// Switches on length first, so at most two string comparisons run.
bool is_special_scheme(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      return scheme == "ws";
    case 3:
      return scheme == "ftp" || scheme == "wss";
    case 4:
      return scheme == "http" || scheme == "file";
    case 5:
      return scheme == "https";
    default:
      return false;
  }
}

// none and rejected have no text and give an empty view.
std::string_view failure_text(Failure failure) {
  switch (failure) {
    case Failure::empty_host:
      return "empty host";
    case Failure::invalid_idn:
      return "invalid international domain name";
    case Failure::invalid_port:
      return "invalid port number";
    case Failure::invalid_ipv4:
      return "invalid IPv4 address";
    case Failure::invalid_ipv6:
      return "invalid IPv6 address";
    case Failure::invalid_domain_character:
      return "invalid domain character";
    case Failure::no_base:
      return "relative URL without a base";
    case Failure::opaque_base:
      return "relative URL with a cannot-be-a-base base";
    case Failure::too_long:
      return "URLs more than 4 GB are not supported";
    case Failure::none:
    case Failure::rejected:
      break;
  }
  return {};
}

// Copies each view into an owned string, so the record can outlive the href the view slices.
UrlRecord UrlRecord::from(const UrlView& view) {
  UrlRecord record;
  record.scheme.assign(view.scheme);
  record.username.assign(view.username);
  record.password.assign(view.password);
  record.has_host = view.has_host;
  record.host.assign(view.host);
  record.port = view.port;
  record.opaque_path = view.opaque_path;
  record.path.assign(view.path);
  record.has_query = view.has_query;
  record.query.assign(view.query);
  record.has_fragment = view.has_fragment;
  record.fragment.assign(view.fragment);
  return record;
}

// Runs the state machine over input and writes into url. Without an override it starts at
// scheme_start on trimmed input. With an override it starts in the given state, edits url in place
// and mostly returns once that component is done. A non-none result can leave url partly written.
Failure basic_parse(std::string_view raw_input, const UrlView* base, UrlRecord& url,
                    State state_override) {
  // Checked on the raw input, before cleaning, because offsets are 32-bit.
  if (raw_input.size() > UINT32_MAX) return Failure::too_long;
  std::string storage;
  const std::string_view input = clean_input(raw_input, state_override == State::none, storage);
  const bool has_override = state_override != State::none;
  State state = has_override ? state_override : State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // special follows the current scheme and is updated whenever the scheme changes.
  bool special = is_special_scheme(url.scheme);
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  auto code_at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };

  // p moves forward once per pass. A state writes --p to hand the same character to the next
  // state, and p = end - 1 to skip a run it has consumed. The pass at p == n delivers kEof.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = code_at(p);
    switch (state) {
      case State::scheme_start:
        if (c != kEof && is_ascii_alpha(static_cast<char>(c))) {
          buffer += to_lower(static_cast<char>(c));
          state = State::scheme;
        } else if (!has_override) {
          // No leading letter means the input has no scheme, so the character is read again in
          // no_scheme.
          state = State::no_scheme;
          --p;
        } else {
          return Failure::rejected;
        }
        break;

      case State::scheme:
        if (c != kEof &&
            (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) ||
             c == '+' || c == '-' || c == '.')) {
          buffer += to_lower(static_cast<char>(c));
        } else if (c == ':') {
          const bool buffer_special = is_special_scheme(buffer);
          if (has_override) {
            // A setter cannot move a URL between special and non-special schemes. Returning none
            // with url untouched makes the setter rebuild the same URL.
            if (special != buffer_special) return Failure::none;
            // A URL with credentials or a port cannot become file, and a file URL with an empty
            // host cannot leave file.
            if ((!url.username.empty() || !url.password.empty() || url.port) && buffer == "file") {
              return Failure::none;
            }
            if (url.scheme == "file" && url.has_host && url.host.empty()) return Failure::none;
          }
          url.scheme = buffer;
          special = buffer_special;
          if (has_override) {
            if (url.port && url.port == default_port_of(url.scheme)) url.port.reset();
            return Failure::none;
          }
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (special && base != nullptr && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (code_at(p + 1) == '/') {
            state = State::path_or_authority;
            ++p;
          } else {
            // Anything else after a non-special scheme, as in "mailto:x", is an opaque path.
            url.opaque_path = true;
            url.path.clear();
            state = State::opaque_path;
          }
        } else if (!has_override) {
          buffer.clear();
          state = State::no_scheme;
          // The text was not a scheme after all. p = -1 becomes 0 after ++p, so the whole input is
          // reread as relative.
          p = -1;
        } else {
          return Failure::rejected;
        }
        break;

      case State::no_scheme:
        if (base == nullptr) return Failure::no_base;
        // Against an opaque base, only input starting with '#' is allowed. It keeps the base's
        // path and query and starts an empty fragment.
        if (base->opaque_path && c != '#') return Failure::opaque_base;
        if (base->opaque_path && c == '#') {
          url.scheme.assign(base->scheme);
          special = is_special_scheme(url.scheme);
          url.opaque_path = true;
          url.path.assign(base->path);
          url.has_query = base->has_query;
          url.query.assign(base->query);
          url.has_fragment = true;
          url.fragment.clear();
          state = State::fragment;
        } else if (base->scheme != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        // Two slashes begin an authority. Otherwise the input is relative to the same-scheme base.
        if (c == '/' && code_at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        url.scheme.assign(base->scheme);
        special = is_special_scheme(url.scheme);
        if (c == '/' || (special && c == '\\')) {
          state = State::relative_slash;
        } else {
          copy_authority(url, *base);
          url.path.assign(base->path);
          url.has_query = base->has_query;
          url.query.assign(base->query);
          if (c == '?') {
            url.has_query = true;
            url.query.clear();
            state = State::query;
          } else if (c == '#') {
            url.has_fragment = true;
            url.fragment.clear();
            state = State::fragment;
          } else if (c != kEof) {
            url.has_query = false;
            url.query.clear();
            shorten_path(url);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        // A second slash, or a backslash for a special scheme, begins an authority. Otherwise only
        // the base's authority is kept, and the path is read from the root.
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          copy_authority(url, *base);
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        // The next state is the same with or without the two slashes. When they are missing, --p
        // rereads the byte, so "http:h" still finds host h.
        if (c == '/' && code_at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        // Skips any run of slashes and backslashes before the authority.
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(static_cast<unsigned char>(ch), EncodeSet::userinfo,
                           password_token_seen ? url.password : url.username);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // An '@' with nothing after it before the delimiter is an empty host.
          if (at_sign_seen && buffer.empty()) return Failure::empty_host;
          // Rewinds to just before the buffered text, since the loop's ++p adds one back. The host
          // state then rereads only what followed the last '@'. With buffer "h" and a '/' at p, p
          // drops by 2.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          // Copies the run up to the next stop at once, instead of one byte per pass.
          const std::size_t end = run_end(input, static_cast<std::size_t>(p),
                                          special ? kSpecialAuthorityStops : kAuthorityStops);
          buffer.append(
              input.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p)));
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::host:
      case State::hostname:
        // A file URL's host goes to file_host, which handles localhost and an empty host on its
        // own.
        if (has_override && url.scheme == "file") {
          --p;
          state = State::file_host;
        } else if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return Failure::empty_host;
          // The hostname setter refuses input that carries a port.
          if (state_override == State::hostname) return Failure::rejected;
          std::string host;
          if (Failure f = parse_host(buffer, !special, host); f != Failure::none) return f;
          url.has_host = true;
          url.host = std::move(host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // --p lets path_start see the delimiter.
          --p;
          // Special schemes need a host; a non-special URL may have an empty one.
          if (special && buffer.empty()) return Failure::empty_host;
          // A setter cannot empty the host while credentials or a port depend on it.
          if (has_override && buffer.empty() &&
              (!url.username.empty() || !url.password.empty() || url.port)) {
            return Failure::rejected;
          }
          std::string host;
          if (Failure f = parse_host(buffer, !special, host); f != Failure::none) return f;
          url.has_host = true;
          url.host = std::move(host);
          buffer.clear();
          state = State::path_start;
          // The host setters stop here and leave the port and path as they were.
          if (has_override) return Failure::none;
        } else {
          // '[' and ']' are taken one per pass, so the bracket flag follows them. Any other byte
          // starts a run that is copied up to the next stop.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
          if (c != '[' && c != ']') {
            // The rest of a plain run can change no state, so it is copied at once.
            const std::size_t from = static_cast<std::size_t>(p) + 1;
            const std::size_t end = run_end(input, from, special ? kSpecialHostStops : kHostStops);
            buffer.append(input.substr(from, end - from));
            p = static_cast<std::ptrdiff_t>(end) - 1;
          }
        }
        break;

      case State::port:
        if (c != kEof && is_ascii_digit(static_cast<char>(c))) {
          // Leading zeros are dropped and the digits capped, so no run of digits overflows.
          if (buffer == "0") buffer.clear();
          // "0080" keeps only "80". Up to six digits are kept, so any run longer than five still
          // fails the size check below.
          if (buffer.size() < 6) buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\') ||
                   has_override) {
          if (!buffer.empty()) {
            if (buffer.size() > 5) return Failure::invalid_port;
            unsigned value = 0;
            for (char digit : buffer) value = value * 10 + static_cast<unsigned>(digit - '0');
            if (value > 65535) return Failure::invalid_port;
            auto port = static_cast<std::uint16_t>(value);
            // A port equal to the scheme's default is stored as none.
            if (default_port_of(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = port;
            }
            buffer.clear();
            if (has_override) return Failure::none;
          }
          if (has_override) return Failure::rejected;
          state = State::path_start;
          --p;
        } else {
          return Failure::invalid_port;
        }
        break;

      case State::file:
        // Every file URL starts with an empty host. A slash leads towards file_host. Otherwise a
        // file base supplies the host, path and query, as in the relative state.
        url.scheme = "file";
        special = true;
        url.has_host = true;
        url.host.clear();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme == "file") {
          url.has_host = base->has_host;
          url.host.assign(base->host);
          url.path.assign(base->path);
          url.has_query = base->has_query;
          url.query.assign(base->query);
          if (c == '?') {
            url.has_query = true;
            url.query.clear();
            state = State::query;
          } else if (c == '#') {
            url.has_fragment = true;
            url.fragment.clear();
            state = State::fragment;
          } else if (c != kEof) {
            url.has_query = false;
            url.query.clear();
            // A reference that starts with a drive letter replaces the base path instead of
            // shortening it.
            if (!starts_with_windows_drive_letter(input.substr(static_cast<std::size_t>(p)))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.has_host = base->has_host;
            url.host.assign(base->host);
            std::string_view rest =
                c == kEof ? std::string_view{} : input.substr(static_cast<std::size_t>(p));
            std::string_view base_first = first_segment(base->path);
            if (!starts_with_windows_drive_letter(rest) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base_first)) {
              url.path += '/';
              url.path += base_first;
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (!has_override && is_windows_drive_letter(buffer)) {
            state = State::path;
          } else if (buffer.empty()) {
            url.has_host = true;
            url.host.clear();
            if (has_override) return Failure::none;
            state = State::path_start;
          } else {
            std::string host;
            if (Failure f = parse_host(buffer, !special, host); f != Failure::none) return f;
            // localhost becomes an empty host.
            if (host == "localhost") host.clear();
            url.has_host = true;
            url.host = std::move(host);
            if (has_override) return Failure::none;
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (!has_override && c == '?') {
          url.has_query = true;
          url.query.clear();
          state = State::query;
        } else if (!has_override && c == '#') {
          url.has_fragment = true;
          url.fragment.clear();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        } else if (has_override && !url.has_host) {
          // The pathname setter given empty input on a hostless URL still leaves the path "/".
          url.path += '/';
        }
        break;

      case State::path:
        // A segment ends at a slash, at end of input or, without an override, at '?' or '#'.
        if (c == kEof || c == '/' || (special && c == '\\') ||
            (!has_override && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (special && c == '\\');
          // ".." removes the last segment and, unless a slash follows, leaves a trailing one:
          // "/a/b/.." gives "/a/". A "." followed by a slash adds nothing; at the end it adds "/".
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path += '/';
          } else if (is_single_dot(buffer) && !slash) {
            url.path += '/';
          } else if (!is_single_dot(buffer)) {
            // The first segment of a file path is normalized when it is a drive letter, "C|" to
            // "C:".
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path += '/';
            url.path += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.has_query = true;
            url.query.clear();
            state = State::query;
          } else if (c == '#') {
            url.has_fragment = true;
            url.fragment.clear();
            state = State::fragment;
          }
        } else {
          // The run up to the next stop is encoded into the segment buffer in one call.
          const ByteSet& stops = has_override
                                     ? (special ? kSpecialOverridePathStops : kOverridePathStops)
                                     : (special ? kSpecialPathStops : kPathStops);
          const std::size_t end = run_end(input, static_cast<std::size_t>(p), stops);
          append_encoded(
              input.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p)),
              EncodeSet::path, buffer);
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.has_query = true;
          url.query.clear();
          state = State::query;
        } else if (c == '#') {
          url.has_fragment = true;
          url.fragment.clear();
          state = State::fragment;
        } else if (c != kEof) {
          // An opaque path ends only at '?' or '#' and is encoded with the c0_control set.
          const std::size_t end = run_end(input, static_cast<std::size_t>(p), kOpaquePathStops);
          append_encoded(
              input.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p)),
              EncodeSet::c0_control, url.path);
          // A space just before the query or fragment is encoded so that it survives them being
          // removed later.
          if (end < input.size() && url.path.back() == ' ') {
            url.path.pop_back();
            url.path += "%20";
          }
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::query:
        // Encoding each run as it is read equals encoding the whole buffer at the end.
        if ((!has_override && c == '#') || c == kEof) {
          if (c == '#') {
            url.has_fragment = true;
            url.fragment.clear();
            state = State::fragment;
          }
        } else {
          // Under an override the whole remainder, '#' included, is one run, so a setter's value
          // stays entirely in the query. Special schemes use the special_query set.
          const std::size_t end = has_override
                                      ? input.size()
                                      : run_end(input, static_cast<std::size_t>(p), kQueryStops);
          append_encoded(
              input.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p)),
              special ? EncodeSet::special_query : EncodeSet::query, url.query);
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::fragment:
        if (c != kEof) {
          // The fragment takes everything left in one call. p = n - 1 makes the next pass the kEof
          // one.
          append_encoded(input.substr(static_cast<std::size_t>(p)), EncodeSet::fragment,
                         url.fragment);
          p = n - 1;
        }
        break;

      // none is never entered as a state, because it maps to scheme_start above.
      case State::none:
        return Failure::rejected;
    }
    // Stops after the pass that saw kEof at p == n.
    if (p >= n) break;
  }
  return Failure::none;
}

}  // namespace velun::url::detail
