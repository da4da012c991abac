/*
 * Keeps a URL as one serialized string plus 32-bit offsets of its components, so the getters
 * return views into that string without copying. Parsing runs the state machine into a UrlRecord,
 * and Parts::build serializes the record into the string and offsets. Parts::view goes the other
 * way, slicing the string back into a UrlView. Every setter goes through Parts::update: view, copy
 * into a record, apply the change (mostly basic_parse with a state override), then rebuild.
 * Origins are worked out from the scheme, host and port on each call.
 */
#include "url/url.hpp"

#include <charconv>
#include <limits>

#include "url/host.hpp"
#include "url/percent_encode.hpp"
#include "url/url_record.hpp"

namespace velun::url {

using detail::Failure;
using detail::State;
using detail::UrlRecord;
using detail::UrlView;

// Moves between a Url and the parser's record.
struct Url::Parts {
  static UrlView view(const Url& url) {
    UrlView v;
    std::string_view href = url.m_href;
    v.scheme = href.substr(0, url.m_scheme_end);
    v.has_host = url.m_has_host;
    if (url.m_has_host) {
      v.username = href.substr(url.m_scheme_end + 3, url.m_username_end - (url.m_scheme_end + 3));
      if (url.m_host_start > url.m_username_end && href[url.m_username_end] == ':') {
        v.password =
            href.substr(url.m_username_end + 1, url.m_host_start - 1 - (url.m_username_end + 1));
      }
      v.host = href.substr(url.m_host_start, url.m_host_end - url.m_host_start);
    }
    v.port = url.m_port;
    v.opaque_path = url.m_opaque_path;
    v.path = href.substr(url.m_path_start, url.m_path_end - url.m_path_start);
    v.has_query = url.m_has_query;
    // The query starts one past the '?' at m_path_end and ends at m_query_end, which equals
    // m_path_end when there is no query.
    if (url.m_has_query)
      v.query = href.substr(url.m_path_end + 1, url.m_query_end - url.m_path_end - 1);
    v.has_fragment = url.m_has_fragment;
    // The fragment starts after the '#' at m_query_end and runs to the end of href.
    if (url.m_has_fragment) v.fragment = href.substr(url.m_query_end + 1);
    return v;
  }

  // Writes the record into a fresh Url and records each offset as its part is appended. The size
  // is computed first, so one reservation suffices. A result longer than 2^32-1 bytes is refused
  // with too_long, because every offset is a uint32.
  static Result<Url> build(const UrlRecord& r) {
    const bool credentials = !r.username.empty() || !r.password.empty();
    // With no host, a path like "//x" would read back as an authority, so "/." is written before
    // it. The "/." sits before m_path_start and is not part of the path view.
    const bool dot_prefix =
        !r.has_host && !r.opaque_path && r.path.size() > 1 && r.path[0] == '/' && r.path[1] == '/';
    std::size_t size = r.scheme.size() + 1 + r.path.size() + (dot_prefix ? 2 : 0);
    // The 6 covers the ':' and up to five port digits. The 2 with the credentials covers their ':'
    // and '@'.
    if (r.has_host)
      size += 2 + r.host.size() + 6 + (credentials ? r.username.size() + r.password.size() + 2 : 0);
    if (r.has_query) size += 1 + r.query.size();
    if (r.has_fragment) size += 1 + r.fragment.size();
    if (size > std::numeric_limits<std::uint32_t>::max()) {
      return fail(std::string(detail::failure_text(Failure::too_long)));
    }
    Url url;
    std::string& href = url.m_href;
    href.reserve(size);
    href += r.scheme;
    url.m_scheme_end = static_cast<std::uint32_t>(href.size());
    href += ':';
    auto here = [&] { return static_cast<std::uint32_t>(href.size()); };
    if (r.has_host) {
      href += "//";
      href += r.username;
      url.m_username_end = here();
      // The ':' is written only with a non-empty password, while '@' is written when either
      // credential is non-empty; this matches what view() reads back.
      if (!r.password.empty()) {
        href += ':';
        href += r.password;
      }
      if (credentials) href += '@';
      url.m_host_start = here();
      href += r.host;
      url.m_host_end = here();
      if (r.port) {
        // Eight bytes hold any uint16 value, which has at most five digits, so to_chars cannot run
        // out of room here.
        char digits[8];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, *r.port);
        (void)ec;
        href += ':';
        href.append(digits, end);
      }
    } else {
      // Without a host, all the authority offsets meet right after the ':', so view() yields an
      // empty username, password and host.
      url.m_username_end = url.m_host_start = url.m_host_end = here();
      if (dot_prefix) href += "/.";
    }
    url.m_path_start = here();
    href += r.path;
    url.m_path_end = here();
    if (r.has_query) {
      href += '?';
      href += r.query;
    }
    // Set even when there is no query, so the fragment offset arithmetic holds in both cases.
    url.m_query_end = here();
    if (r.has_fragment) {
      href += '#';
      href += r.fragment;
    }
    // The port is also kept as a field, so port() needs no reparse of href.
    url.m_port = r.port;
    url.m_has_host = r.has_host;
    url.m_has_query = r.has_query;
    url.m_has_fragment = r.has_fragment;
    url.m_opaque_path = r.opaque_path;
    return url;
  }

  // Runs a setter's parse on a copy and keeps the result when it is representable.
  template <class Change>
  static void update(Url& url, Change&& change) {
    // The record copies each component into owned strings, because build replaces the href the
    // views point into. build can fail only with too_long, and in that case url is left as it was.
    UrlRecord record = UrlRecord::from(view(url));
    change(record);
    if (auto rebuilt = build(record)) url = std::move(*rebuilt);
  }
};

Result<Url> Url::parse(std::string_view input, const Url* base) {
  UrlRecord record;
  // base_view holds views into base's href and is used only during this call.
  UrlView base_view;
  if (base != nullptr) base_view = Parts::view(*base);
  Failure failure = detail::basic_parse(input, base != nullptr ? &base_view : nullptr, record);
  if (failure != Failure::none) return fail(std::string(detail::failure_text(failure)));
  return Parts::build(record);
}

std::string_view Url::scheme() const { return std::string_view(m_href).substr(0, m_scheme_end); }
std::string_view Url::username() const { return Parts::view(*this).username; }
std::string_view Url::password() const { return Parts::view(*this).password; }

std::optional<std::string_view> Url::host() const {
  if (!m_has_host) return std::nullopt;
  return std::string_view(m_href).substr(m_host_start, m_host_end - m_host_start);
}

std::optional<std::uint16_t> Url::port() const { return m_port; }

std::string_view Url::pathname() const {
  return std::string_view(m_href).substr(m_path_start, m_path_end - m_path_start);
}

std::optional<std::string_view> Url::query() const {
  if (!m_has_query) return std::nullopt;
  return std::string_view(m_href).substr(m_path_end + 1, m_query_end - m_path_end - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (!m_has_fragment) return std::nullopt;
  return std::string_view(m_href).substr(m_query_end + 1);
}

bool Url::has_opaque_path() const { return m_opaque_path; }
bool Url::is_special() const { return detail::is_special_scheme(scheme()); }

Origin Url::origin() const {
  std::string_view s = scheme();
  // The pathname is parsed as a URL of its own. Only an http or https inner URL gives a tuple
  // origin; anything else, a parse failure included, gives an opaque one.
  if (s == "blob") {
    // A blob URL's origin is that of the URL it wraps, when that is a web address.
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return Origin{};
  }
  // Non-special schemes and file get opaque origins.
  if (!is_special() || s == "file") return Origin{};
  Origin origin;
  origin.opaque = false;
  origin.scheme.assign(s);
  // Dereferences host() because the host state refuses an empty host for special schemes.
  origin.host.assign(*host());
  origin.port = m_port ? m_port : default_port(s);
  return origin;
}

void Url::set_pathname(std::string_view value) {
  // An opaque path cannot be replaced. The old path is cleared so the path_start override builds
  // the new one from nothing.
  if (m_opaque_path) return;
  Parts::update(*this, [&](UrlRecord& r) {
    r.path.clear();
    detail::basic_parse(value, nullptr, r, State::path_start);
  });
}

void Url::set_search(std::string_view value) {
  if (value.empty()) {
    set_query(std::nullopt);
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  set_query(value);
}

// Works like set_search, for the fragment and '#'.
void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    set_fragment(std::nullopt);
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  set_fragment(value);
}

void Url::set_query(std::optional<std::string_view> value) {
  // Under the query override the whole value is one run, so a '#' in it stays in the query instead
  // of starting a fragment.
  Parts::update(*this, [&](UrlRecord& r) {
    r.has_query = value.has_value();
    r.query.clear();
    if (value) detail::basic_parse(*value, nullptr, r, State::query);
  });
}

void Url::set_fragment(std::optional<std::string_view> value) {
  Parts::update(*this, [&](UrlRecord& r) {
    r.has_fragment = value.has_value();
    r.fragment.clear();
    if (value) detail::basic_parse(*value, nullptr, r, State::fragment);
  });
}

void Url::set_protocol(std::string_view value) {
  // The ':' lets the scheme state reach its end branch. The override stops at the first ':', so
  // "http:rest" sets only "http".
  std::string input(value);
  input += ':';
  Parts::update(*this,
                [&](UrlRecord& r) { detail::basic_parse(input, nullptr, r, State::scheme_start); });
}

namespace {

// Credentials and a port need a non-empty host and a scheme other than file.
bool cannot_have_credentials_or_port(const Url& url) {
  return !url.host() || url.host()->empty() || url.scheme() == "file";
}

}  // namespace

void Url::set_username(std::string_view value) {
  if (cannot_have_credentials_or_port(*this)) return;
  Parts::update(*this, [&](UrlRecord& r) {
    r.username.clear();
    // Encoded directly with the userinfo set. No parse runs, so no byte of the value ends it
    // early.
    detail::append_encoded(value, detail::EncodeSet::userinfo, r.username);
  });
}

void Url::set_password(std::string_view value) {
  if (cannot_have_credentials_or_port(*this)) return;
  Parts::update(*this, [&](UrlRecord& r) {
    r.password.clear();
    detail::append_encoded(value, detail::EncodeSet::userinfo, r.password);
  });
}

void Url::set_host(std::string_view value) {
  if (m_opaque_path) return;
  // For a file URL the host state hands the value on to file_host.
  Parts::update(*this, [&](UrlRecord& r) { detail::basic_parse(value, nullptr, r, State::host); });
}

void Url::set_hostname(std::string_view value) {
  if (m_opaque_path) return;
  Parts::update(*this,
                [&](UrlRecord& r) { detail::basic_parse(value, nullptr, r, State::hostname); });
}

void Url::set_port(std::string_view value) {
  if (cannot_have_credentials_or_port(*this)) return;
  Parts::update(*this, [&](UrlRecord& r) {
    // An empty value removes the port. Otherwise the port override reads the leading digits and
    // stops at the first non-digit.
    if (value.empty()) {
      r.port.reset();
    } else {
      detail::basic_parse(value, nullptr, r, State::port);
    }
  });
}

bool operator==(const Origin& a, const Origin& b) {
  // An opaque origin equals nothing, itself included.
  if (a.opaque || b.opaque) return false;
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme;
  out += "://";
  out += host;
  // The port is printed only when it differs from the scheme's default, so https on 443 serializes
  // without ":443".
  if (port && port != default_port(scheme)) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

bool same_origin(const Url& a, const Url& b) { return a.origin() == b.origin(); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Turns the detail call's Failure into its error text.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string out;
  Failure failure = detail::domain_to_ascii(domain, be_strict, out);
  if (failure != Failure::none) return fail(std::string(detail::failure_text(failure)));
  return out;
}

}  // namespace velun::url
