// A WHATWG URL Standard parser and serializer, with origins and the component setters the
// program needs. Parse failures carry one of the texts:
//   "empty host", "invalid international domain name", "invalid port number",
//   "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
//   "relative URL without a base", "relative URL with a cannot-be-a-base base",
//   "URLs more than 4 GB are not supported"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velun::url {

// A tuple origin (scheme, host, port with the scheme's default filled in) or an opaque one.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;  // serialized host
  std::optional<std::uint16_t> port;

  // Opaque origins equal no origin, themselves included.
  friend bool operator==(const Origin& a, const Origin& b);
  // "scheme://host[:port]", or "null" for an opaque origin.
  [[nodiscard]] std::string serialize() const;
};

class Url {
 public:
  // The basic URL parser. With no base the input must be absolute.
  [[nodiscard]] static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  [[nodiscard]] const std::string& href() const { return m_href; }
  [[nodiscard]] std::string_view scheme() const;  // lower case, without ":"
  [[nodiscard]] std::string_view username() const;
  [[nodiscard]] std::string_view password() const;
  [[nodiscard]] std::optional<std::string_view> host() const;      // serialized; none when null
  [[nodiscard]] std::optional<std::uint16_t> port() const;         // none when absent or default
  [[nodiscard]] std::string_view pathname() const;                 // serialized path
  [[nodiscard]] std::optional<std::string_view> query() const;     // without "?"; none when null
  [[nodiscard]] std::optional<std::string_view> fragment() const;  // without "#"; none when null
  [[nodiscard]] bool has_opaque_path() const;
  [[nodiscard]] bool is_special() const;
  [[nodiscard]] Origin origin() const;

  // The standard's setters (pathname, search and hash as in the URL API).
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);
  // Exact component copies: none removes the query (fragment); a value is used as it stands
  // (percent-encoded with the component's set where needed).
  void set_query(std::optional<std::string_view> value);
  void set_fragment(std::optional<std::string_view> value);
  // The remaining URL API setters; input they reject leaves the URL unchanged.
  void set_protocol(std::string_view value);
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  void set_host(std::string_view value);
  void set_hostname(std::string_view value);
  void set_port(std::string_view value);

  friend bool operator==(const Url& a, const Url& b) { return a.m_href == b.m_href; }

 private:
  // One serialization with the offsets of its components:
  //   scheme ":" ["//" [user [":" password] "@"] host [":" port]] path ["?" query] ["#" fragment]
  // m_scheme_end is the ":"; without a host the offsets up to m_path_start meet after the ":"
  // (or after a "/." that keeps a path starting with "//" from reading as a host).
  std::string m_href;
  struct Parts;
  friend struct Parts;
  std::uint32_t m_scheme_end = 0, m_username_end = 0, m_host_start = 0, m_host_end = 0,
                m_path_start = 0, m_path_end = 0, m_query_end = 0;
  std::optional<std::uint16_t> m_port;
  bool m_has_host = false, m_has_query = false, m_has_fragment = false, m_opaque_path = false;
};

// Same tuple origin; opaque origins never match.
bool same_origin(const Url& a, const Url& b);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The WHATWG "domain to ASCII" (UTS #46 through ICU), exposed for the conformance tests.
[[nodiscard]] Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace velun::url
