// The URL record the parser works on, a borrowed view of a parsed URL used as a base, and the
// parser's entry point with its state overrides. Internal to lib/url.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velun::url::detail {

// Why parsing failed; `rejected` is a setter input that leaves the URL as it was.
enum class Failure : std::uint8_t {
  none,
  empty_host,
  invalid_idn,
  invalid_port,
  invalid_ipv4,
  invalid_ipv6,
  invalid_domain_character,
  no_base,
  opaque_base,
  too_long,
  rejected,
};

std::string_view failure_text(Failure failure);

// A parsed URL's components, borrowed from the URL that owns them.
struct UrlView {
  std::string_view scheme, username, password;
  bool has_host = false;
  std::string_view host;
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::string_view path;  // serialized: "/a/b" (one "/" per segment), or the opaque text
  bool has_query = false;
  std::string_view query;
  bool has_fragment = false;
  std::string_view fragment;
};

struct UrlRecord {
  std::string scheme, username, password;
  bool has_host = false;
  std::string host;
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::string path;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;

  static UrlRecord from(const UrlView& view);
};

enum class State : std::uint8_t {
  none,
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  hostname,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// The basic URL parser. Without a state override `url` must be a fresh record; with one it is the
// URL being changed and is updated in place.
Failure basic_parse(std::string_view input, const UrlView* base, UrlRecord& url,
                    State state_override = State::none);

bool is_special_scheme(std::string_view scheme);

}  // namespace velun::url::detail
