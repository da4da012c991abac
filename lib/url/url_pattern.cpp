/*
 * Compiles URL patterns into one matcher per URL component and tests addresses against them. A
 * pattern string is split into up to eight optional components by ConstructorStringParser.
 * process_init then fills gaps from a base URL, strips delimiters and, for addresses only,
 * canonicalizes each value. Compiled::build turns absent components into "*" and compiles each one
 * with per-component options, using Canonicalizer as the encoding callback for literal text. The
 * compiled matchers sit behind a shared_ptr to const, so copies of a UrlPattern share them. Every
 * test overload ends in test_components, which requires all eight components to match.
 */
#include "url/url_pattern.hpp"

#include <array>
#include <cctype>
#include <optional>

#include "url/pattern_matcher.hpp"
#include "url/pattern_parser.hpp"
#include "url/url_record.hpp"

namespace velun::url {

using namespace detail;

namespace {

// Indexes both Init and the compiled arrays, and kComponents is their size (8). The order is
// relied on: build picks options with c >= pathname, and to_init fills fields in this order.
enum Component : std::size_t {
  protocol,
  username,
  password,
  hostname,
  port,
  pathname,
  search,
  hash,
  kComponents
};

// The components of a pattern before compiling; none where the pattern left one out.
using Init = std::array<std::optional<std::string>, kComponents>;

// The compiled protocol matcher is run against each of these names to decide whether a pattern's
// scheme counts as special.
constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp",   "file", "http",
                                                             "https", "ws",   "wss"};

Error pattern_error(std::string_view what) {
  return Error{"invalid URL pattern: " + std::string(what)};
}

// Runs one of the parser's state overrides on an empty URL record, as the canonicalizers do.
Result<UrlRecord> parse_dummy(std::string_view value, State state, std::string_view scheme = {}) {
  UrlRecord record;
  record.scheme.assign(scheme);
  // Only the flag for the target state is set; the record is otherwise empty apart from the
  // scheme.
  if (state == State::opaque_path) record.opaque_path = true;
  if (state == State::query) record.has_query = true;
  if (state == State::fragment) record.has_fragment = true;
  Failure failure = basic_parse(value, nullptr, record, state);
  // Any parse failure becomes a pattern error that quotes the offending text.
  if (failure != Failure::none) return std::unexpected(pattern_error(value));
  return record;
}

// Serves as the encoding callback for pattern literals and as the canonicalizer for address
// components. Its fields choose the per-component behaviour, so they must be set before the call
// they should affect.
struct Canonicalizer {
  std::string protocol_value;  // the protocol of an address being canonicalized; empty for patterns

  Result<std::string> operator()(Component component, std::string_view value) const {
    // Empty text short-circuits, so an empty port or path never reaches a parser that might reject
    // it.
    if (value.empty()) return std::string();
    switch (component) {
      case protocol: {
        // The scheme is normalized by parsing a whole URL and reading it back, e.g. "HTTP" gives
        // "http".
        auto url = Url::parse(std::string(value) + "://dummy.test");
        if (!url) return std::unexpected(pattern_error(value));
        return std::string(url->scheme());
      }
      case username:
      case password: {
        // Credentials are set on a fixed URL and read back, so they get the same percent-encoding
        // the URL setters apply.
        auto url = Url::parse("fake://dummy.test");
        if (component == username)
          url->set_username(value);
        else
          url->set_password(value);
        return std::string(component == username ? url->username() : url->password());
      }
      case hostname: {
        // IPv6 patterns accept only hex digits, brackets and colons, and lowercase them, e.g.
        // "[::AB]" becomes "[::ab]".
        if (ipv6_host) {
          std::string out;
          for (char ch : value) {
            if (!(std::isxdigit(static_cast<unsigned char>(ch)) || ch == '[' || ch == ']' ||
                  ch == ':')) {
              return std::unexpected(pattern_error(value));
            }
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          }
          return out;
        }
        // Without a protocol, or with a special one, the host is read as a special URL's host.
        std::string_view scheme = "https";
        // A non-special protocol is used as the scheme, e.g. "foo" parses the host under scheme
        // "foo".
        if (!protocol_value.empty() && !is_special_scheme(protocol_value)) scheme = protocol_value;
        auto record = VELUN_TRY(parse_dummy(value, State::hostname, scheme));
        return record.host;
      }
      case port: {
        auto record = VELUN_TRY(parse_dummy(value, State::port, protocol_value));
        // A record without a port yields an empty string rather than a number.
        return record.port ? std::to_string(*record.port) : std::string();
      }
      case pathname: {
        if (!special_path) {
          // Non-special paths are parsed as opaque paths, without segment handling.
          auto record = VELUN_TRY(parse_dummy(value, State::opaque_path));
          return record.path;
        }
        // The earlier empty check guarantees front() exists. A relative value gets "/-" so
        // path-start parsing treats it as absolute, and those two characters are removed
        // afterwards: "foo" becomes "/-foo", then "foo".
        const bool leading_slash = value.front() == '/';
        std::string modified = leading_slash ? std::string() : std::string("/-");
        modified += value;
        auto record = VELUN_TRY(parse_dummy(modified, State::path_start, "https"));
        std::string out = std::move(record.path);
        if (!leading_slash) out.erase(0, 2);
        return out;
      }
      case search: {
        auto record = VELUN_TRY(parse_dummy(value, State::query));
        return record.query;
      }
      case hash: {
        auto record = VELUN_TRY(parse_dummy(value, State::fragment));
        return record.fragment;
      }
      case kComponents:
        break;
    }
    // Reached only for kComponents, which returns the text unchanged.
    return std::string(value);
  }

  // Matches "[::1]", "{[" at the start of a group, or an escaped "\[".
  static bool is_ipv6_pattern(std::string_view value) {
    return value.size() >= 2 &&
           (value[0] == '[' || value.starts_with("{[") || value.starts_with("\\["));
  }

  // Stays true unless the caller clears it, so pathnames default to special-path parsing.
  bool special_path = true;
  bool ipv6_host = false;
};

// Parses the text into parts, passing literals through encode, then builds a matcher with the same
// options.
Result<ComponentMatcher> compile_component(std::string_view input, const PatternOptions& options,
                                           const EncodingCallback& encode) {
  auto parts = VELUN_TRY(parse_pattern_string(input, options, encode));
  return ComponentMatcher::compile(parts, options);
}

// Splits a constructor string into its components.
class ConstructorStringParser {
 public:
  // The declaration order is a rank that change_state compares, e.g. protocol through password,
  // and port through hash.
  enum class St {
    init,
    protocol,
    authority,
    username,
    password,
    hostname,
    port,
    pathname,
    search,
    hash,
    done
  };

  explicit ConstructorStringParser(std::string_view input) : m_input(input) {}

  // Tokens are read leniently. Each iteration resets m_increment to 1, and rewind or change_state
  // zero it so that the current token is read again in the new state.
  Result<Init> run() {
    m_tokens = VELUN_TRY(tokenize(m_input, TokenizePolicy::lenient));
    while (m_index < m_tokens.size()) {
      m_increment = 1;
      if (m_tokens[m_index].type == TokenType::end) {
        // If no ':' was found, the input has no protocol. The parser rewinds to the start and
        // rereads it as a pathname, or as a search or hash when it begins with '?' or '#'. For
        // "/a?x" the rescan then splits at '?'.
        if (m_state == St::init) {
          rewind();
          if (is_hash_prefix())
            change_state(St::hash, 1);
          else if (is_search_prefix())
            change_state(St::search, 1);
          else
            change_state(St::pathname, 0);
          m_index += m_increment;
          continue;
        }
        if (m_state == St::authority) {
          rewind_and_set(St::hostname);
          m_index += m_increment;
          continue;
        }
        // Any other state stores its trailing component and stops.
        change_state(St::done, 0);
        break;
      }
      // Tokens inside "{...}" are skipped, so delimiters within a group never split components;
      // the closing token still goes through the switch.
      if (m_tokens[m_index].type == TokenType::open) {
        ++m_group_depth;
        m_index += m_increment;
        continue;
      }
      if (m_group_depth > 0) {
        if (m_tokens[m_index].type == TokenType::close) {
          --m_group_depth;
        } else {
          m_index += m_increment;
          continue;
        }
      }
      switch (m_state) {
        case St::init:
          // The first ':' outside groups marks a protocol; the parser rewinds so the protocol
          // state rescans from the start.
          if (is_char(m_index, ":")) rewind_and_set(St::protocol);
          break;
        case St::protocol:
          if (is_char(m_index, ":")) {
            // Sets m_protocol_special, which decides below whether a protocol without "//" still
            // has an authority.
            VELUN_TRY(compute_protocol_matches_special_scheme());
            St next = St::pathname;
            int skip = 1;
            // With "//", the ':' and both slashes are skipped (3 tokens). A special protocol
            // without slashes, as in "https:a.com", still goes to authority but skips only ':'.
            if (is_char(m_index + 1, "/") && is_char(m_index + 2, "/")) {
              next = St::authority;
              skip = 3;
            } else if (m_protocol_special) {
              next = St::authority;
            }
            change_state(next, skip);
          }
          break;
        case St::authority:
          // Authority only looks ahead. On '@' it rewinds to parse credentials; on '/', '?' or '#'
          // it rewinds to parse the same text as a host.
          if (is_char(m_index, "@")) {
            rewind_and_set(St::username);
          } else if (is_char(m_index, "/") || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set(St::hostname);
          }
          break;
        case St::username:
          if (is_char(m_index, ":"))
            change_state(St::password, 1);
          else if (is_char(m_index, "@"))
            change_state(St::hostname, 1);
          break;
        case St::password:
          if (is_char(m_index, "@")) change_state(St::hostname, 1);
          break;
        case St::hostname:
          // Bracket depth keeps the colons of an IPv6 literal from starting a port: "[::1]:80"
          // gives hostname "[::1]" and port "80".
          if (is_char(m_index, "["))
            ++m_ipv6_depth;
          else if (is_char(m_index, "]"))
            --m_ipv6_depth;
          else if (is_char(m_index, ":") && m_ipv6_depth == 0)
            change_state(St::port, 1);
          else if (is_char(m_index, "/"))
            change_state(St::pathname, 0);
          else if (is_search_prefix())
            change_state(St::search, 1);
          else if (is_hash_prefix())
            change_state(St::hash, 1);
          break;
        case St::port:
          if (is_char(m_index, "/"))
            change_state(St::pathname, 0);
          else if (is_search_prefix())
            change_state(St::search, 1);
          else if (is_hash_prefix())
            change_state(St::hash, 1);
          break;
        case St::pathname:
          if (is_search_prefix())
            change_state(St::search, 1);
          else if (is_hash_prefix())
            change_state(St::hash, 1);
          break;
        case St::search:
          if (is_hash_prefix()) change_state(St::hash, 1);
          break;
        case St::hash:
        case St::done:
          break;
      }
      m_index += m_increment;
    }
    // A host without a port pins the port to empty instead of leaving it absent, which build would
    // turn into "*".
    if (m_result[hostname] && !m_result[port]) m_result[port] = std::string();
    return m_result;
  }

 private:
  // Indices past the end read the last token instead of going out of range.
  const Token& safe_token(std::size_t index) const {
    return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
  }
  // Only plain, escaped or invalid character tokens count, so a ':' that begins a named group is
  // not a delimiter.
  bool is_char(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::character || token.type == TokenType::escaped_character ||
           token.type == TokenType::invalid_character;
  }
  bool is_search_prefix() const {
    if (is_char(m_index, "?")) return true;
    // A '?' token that is not a plain character still starts a search, unless it follows something
    // it can modify: a name, a regexp, a closing brace or an asterisk. So ":id?" stays optional.
    if (m_tokens[m_index].value != "?") return false;
    if (m_index == 0) return true;
    TokenType previous = safe_token(m_index - 1).type;
    return !(previous == TokenType::name || previous == TokenType::regexp ||
             previous == TokenType::close || previous == TokenType::asterisk);
  }
  bool is_hash_prefix() const { return is_char(m_index, "#"); }

  // A zero increment makes the next iteration read m_component_start again.
  void rewind() {
    m_index = m_component_start;
    m_increment = 0;
  }
  void rewind_and_set(St state) {
    rewind();
    m_state = state;
  }
  // Uses the byte offsets of the start token and the current token, so the delimiter at m_index is
  // excluded.
  std::string component_string() const {
    std::size_t start = safe_token(m_component_start).index;
    std::size_t end = safe_token(m_index).index;
    return std::string(m_input.substr(start, end - start));
  }
  static std::optional<Component> component_of(St state) {
    switch (state) {
      case St::protocol:
        return protocol;
      case St::username:
        return username;
      case St::password:
        return password;
      case St::hostname:
        return hostname;
      case St::port:
        return port;
      case St::pathname:
        return pathname;
      case St::search:
        return search;
      case St::hash:
        return hash;
      default:
        return std::nullopt;
    }
  }
  void change_state(St next, int skip) {
    if (auto component = component_of(m_state)) m_result[*component] = component_string();
    if (m_state != St::init && next != St::done) {
      auto rank = [](St s) { return static_cast<int>(s); };
      if (rank(m_state) >= rank(St::protocol) && rank(m_state) <= rank(St::password) &&
          rank(next) >= rank(St::port) && rank(next) <= rank(St::hash) && !m_result[hostname]) {
        m_result[hostname] = std::string();
      }
      if (rank(m_state) >= rank(St::protocol) && rank(m_state) <= rank(St::port) &&
          (next == St::search || next == St::hash) && !m_result[pathname]) {
        m_result[pathname] = m_protocol_special ? "/" : "";
      }
      if (rank(m_state) >= rank(St::protocol) && rank(m_state) <= rank(St::pathname) &&
          next == St::hash && !m_result[search]) {
        m_result[search] = std::string();
      }
    }
    m_state = next;
    // Steps over the delimiter so that the next component starts just after it.
    m_index += static_cast<std::size_t>(skip);
    m_component_start = m_index;
    m_increment = 0;
  }
  // The protocol text is compiled as a pattern, so "http{s}?" counts as special. The bool return
  // only carries errors through VELUN_TRY.
  Result<bool> compute_protocol_matches_special_scheme() {
    Canonicalizer canonicalize;
    auto compiled =
        VELUN_TRY(compile_component(component_string(), PatternOptions{},
                                    [&](std::string_view v) { return canonicalize(protocol, v); }));
    for (std::string_view scheme : kSpecialSchemes) {
      if (compiled.matches(scheme)) m_protocol_special = true;
    }
    return true;
  }

  std::string_view m_input;
  std::vector<Token> m_tokens;
  Init m_result;
  std::size_t m_component_start = 0, m_index = 0, m_increment = 1;
  int m_group_depth = 0, m_ipv6_depth = 0;
  bool m_protocol_special = false;
  St m_state = St::init;
};

// For patterns, an escaped slash or a group opening with '/' also counts as absolute; for
// addresses, only a leading '/' does.
bool is_absolute_pathname(std::string_view value, bool url_type) {
  if (value.starts_with("/")) return true;
  return !url_type && (value.starts_with("\\/") || value.starts_with("{/"));
}

// Fills what `init` left out from its base URL and strips the components' delimiters. A pattern
// keeps text from the base URL escaped; an address to test has each component canonicalized.
Result<Init> process_init(const Init& init, const std::optional<std::string>& base_text,
                          bool url_type) {
  Init result;
  auto has = [&](Component c) { return init[c].has_value(); };
  auto from_base = [&](std::string_view v) {
    // Patterns escape text taken from the base, so characters such as '*' or '?' in it stay
    // literal.
    return url_type ? std::string(v) : escape_pattern_string(v);
  };
  std::optional<Url> base;
  if (base_text) {
    auto parsed = Url::parse(*base_text);
    if (!parsed) return std::unexpected(pattern_error("bad base URL"));
    base = std::move(*parsed);
    if (!has(protocol)) result[protocol] = from_base(base->scheme());
    // An address takes the base's credentials; a pattern never does, so that it stays a
    // wildcard for them.
    if (url_type && !has(protocol) && !has(hostname) && !has(port) && !has(username)) {
      result[username] = base->username();
    }
    if (url_type && !has(protocol) && !has(hostname) && !has(port) && !has(username) &&
        !has(password)) {
      result[password] = base->password();
    }
    if (!has(protocol) && !has(hostname)) result[hostname] = from_base(base->host().value_or(""));
    if (!has(protocol) && !has(hostname) && !has(port)) {
      result[port] = base->port() ? std::to_string(*base->port()) : std::string();
    }
    if (!has(protocol) && !has(hostname) && !has(port) && !has(pathname)) {
      result[pathname] = from_base(base->pathname());
    }
    if (!has(protocol) && !has(hostname) && !has(port) && !has(pathname) && !has(search)) {
      result[search] = from_base(base->query().value_or(""));
    }
    if (!has(protocol) && !has(hostname) && !has(port) && !has(pathname) && !has(search) &&
        !has(hash)) {
      result[hash] = from_base(base->fragment().value_or(""));
    }
  }
  Canonicalizer canonicalize;
  // Patterns are returned as written here; build canonicalizes their literal text through the
  // encoding callback instead.
  auto canonical = [&](Component c, std::string value) -> Result<std::string> {
    if (!url_type) return value;
    return canonicalize(c, value);
  };
  if (has(protocol)) {
    std::string value = *init[protocol];
    // "https:" becomes "https".
    if (value.ends_with(":")) value.pop_back();
    result[protocol] = VELUN_TRY(canonical(protocol, std::move(value)));
  }
  // Set only after the protocol is final, so hostname, port and pathname are canonicalized under
  // that scheme.
  canonicalize.protocol_value = result[protocol].value_or("");
  canonicalize.special_path =
      canonicalize.protocol_value.empty() || is_special_scheme(canonicalize.protocol_value);
  for (Component c : {username, password, hostname, port}) {
    if (has(c)) result[c] = VELUN_TRY(canonical(c, *init[c]));
  }
  if (has(pathname)) {
    std::string value = *init[pathname];
    // A relative path resolves against the base's directory, e.g. base "/a/b" and "c" give "/a/c".
    // An opaque base path is left out of this.
    if (base && !base->has_opaque_path() && !is_absolute_pathname(value, url_type)) {
      std::string base_path = from_base(base->pathname());
      std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) value = base_path.substr(0, slash + 1) + value;
    }
    result[pathname] = VELUN_TRY(canonical(pathname, std::move(value)));
  }
  if (has(search)) {
    std::string value = *init[search];
    if (value.starts_with("?")) value.erase(0, 1);
    result[search] = VELUN_TRY(canonical(search, std::move(value)));
  }
  if (has(hash)) {
    std::string value = *init[hash];
    if (value.starts_with("#")) value.erase(0, 1);
    result[hash] = VELUN_TRY(canonical(hash, std::move(value)));
  }
  return result;
}

// The braced order must follow the Component enumeration.
Init to_init(const UrlPatternInit& in) {
  return {in.protocol, in.username, in.password, in.hostname,
          in.port,     in.pathname, in.search,   in.hash};
}

}  // namespace

struct UrlPattern::Compiled {
  std::array<ComponentMatcher, kComponents> components;
  // Components whose pattern is the bare wildcard, after the slash every special path begins with.
  std::array<bool, kComponents> matches_anything{};

  static Result<std::shared_ptr<const Compiled>> build(Init processed,
                                                       const UrlPatternOptions& options);
};

Result<std::shared_ptr<const UrlPattern::Compiled>> UrlPattern::Compiled::build(
    Init processed, const UrlPatternOptions& pattern_options) {
  // Every absent component becomes the full wildcard.
  for (auto& component : processed) {
    if (!component) component = "*";
  }
  // "https" with port "443" becomes "", which matches URLs whose port parsing dropped it. A
  // wildcard protocol skips this step.
  if (is_special_scheme(*processed[protocol])) {
    auto default_value = default_port(*processed[protocol]);
    if (default_value && *processed[port] == std::to_string(*default_value)) processed[port] = "";
  }
  auto compiled = std::make_shared<Compiled>();
  Canonicalizer canonicalize;
  // Case is ignored in the path, query and fragment only: scheme, credentials, host and port
  // keep their exact spelling.
  const PatternOptions default_options{"", "", false};
  // Hostnames split segments at '.'; special pathnames use '/' as both delimiter and prefix.
  const PatternOptions hostname_options{".", "", false};
  const PatternOptions folded_options{"", "", pattern_options.ignore_case};
  const PatternOptions pathname_options{"/", "/", pattern_options.ignore_case};
  // The callbacks hold canonicalize by reference, so settings made before each
  // parse_pattern_string call apply. The protocol is therefore encoded with the default
  // special_path and ipv6_host.
  auto encoder = [&](Component c) -> EncodingCallback {
    return [&canonicalize, c](std::string_view v) { return canonicalize(c, v); };
  };
  compiled->components[protocol] =
      VELUN_TRY(compile_component(*processed[protocol], default_options, encoder(protocol)));
  bool special = false;
  for (std::string_view scheme : kSpecialSchemes) {
    special = special || compiled->components[protocol].matches(scheme);
  }
  canonicalize.special_path = special;
  canonicalize.ipv6_host = Canonicalizer::is_ipv6_pattern(*processed[hostname]);
  for (Component c : {username, password, hostname, port, pathname, search, hash}) {
    // Hostname, special pathname, the other path-and-later components, and the
    // credentials-and-port group each get their own options.
    const PatternOptions& options = c == hostname              ? hostname_options
                                    : c == pathname && special ? pathname_options
                                    : c >= pathname            ? folded_options
                                                               : default_options;
    auto parts = VELUN_TRY(parse_pattern_string(*processed[c], options, encoder(c)));
    compiled->components[c] = VELUN_TRY(ComponentMatcher::compile(parts, options));
    compiled->matches_anything[c] =
        parts.size() == 1 && parts[0].type == PartType::full_wildcard &&
        parts[0].modifier == Modifier::none && parts[0].suffix.empty() &&
        (parts[0].prefix.empty() || (c == pathname && special && parts[0].prefix == "/"));
  }
  return compiled;
}

UrlPattern::UrlPattern() = default;
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::UrlPattern(const UrlPattern&) = default;
UrlPattern& UrlPattern::operator=(const UrlPattern&) = default;
UrlPattern::~UrlPattern() = default;

Result<UrlPattern> UrlPattern::parse(std::string_view pattern, std::string_view base_url) {
  return parse(pattern, base_url, UrlPatternOptions{});
}

Result<UrlPattern> UrlPattern::parse(std::string_view pattern, std::string_view base_url,
                                     const UrlPatternOptions& options) {
  Init init = VELUN_TRY(ConstructorStringParser(pattern).run());
  // A pattern without a protocol can only be completed from a base URL.
  if (base_url.empty() && !init[protocol]) {
    return std::unexpected(pattern_error("a relative pattern needs a base URL"));
  }
  std::optional<std::string> base;
  if (!base_url.empty()) base.emplace(base_url);
  Init processed = VELUN_TRY(process_init(init, base, false));
  UrlPattern out;
  // Only string-built patterns record their text; from_init leaves m_text empty.
  out.m_text.assign(pattern);
  out.m_compiled = VELUN_TRY(Compiled::build(std::move(processed), options));
  return out;
}

Result<UrlPattern> UrlPattern::from_init(const UrlPatternInit& init,
                                         const UrlPatternOptions& options) {
  Init processed = VELUN_TRY(process_init(to_init(init), init.base_url, false));
  UrlPattern out;
  out.m_compiled = VELUN_TRY(Compiled::build(std::move(processed), options));
  return out;
}

bool UrlPattern::test(const Url& url) const {
  std::string port_text = url.port() ? std::to_string(*url.port()) : std::string();
  const std::array<std::string_view, kComponents> values = {
      url.scheme(), url.username(), url.password(),           url.host().value_or(""),
      port_text,    url.pathname(), url.query().value_or(""), url.fragment().value_or(""),
  };
  return test_components(values);
}

bool UrlPattern::test(std::string_view input, std::string_view base_url) const {
  std::optional<Url> base;
  if (!base_url.empty()) {
    auto parsed = Url::parse(base_url);
    if (!parsed) return false;
    base = std::move(*parsed);
  }
  // Parse failures of either the base or the input give false rather than an error.
  auto url = Url::parse(input, base ? &*base : nullptr);
  return url && test(*url);
}

bool UrlPattern::test(const UrlPatternInit& input) const {
  // Processed as an address, so components are canonicalized; components left absent are matched
  // as empty strings.
  auto processed = process_init(to_init(input), input.base_url, true);
  if (!processed) return false;
  std::array<std::string_view, kComponents> values;
  for (std::size_t i = 0; i < kComponents; ++i) {
    if ((*processed)[i]) values[i] = *(*processed)[i];
  }
  return test_components(values);
}

// True when credentials, path, query and fragment are all bare wildcards, leaving protocol, host
// and port as the only constraints. A pattern without compiled matchers gives false.
bool UrlPattern::names_only_an_origin() const {
  if (!m_compiled) return false;
  for (Component c : {username, password, pathname, search, hash}) {
    if (!m_compiled->matches_anything[c]) return false;
  }
  return true;
}

bool UrlPattern::test_components(const std::array<std::string_view, 8>& values) const {
  // A default-constructed pattern matches nothing.
  if (!m_compiled) return false;
  for (std::size_t i = 0; i < kComponents; ++i) {
    if (!m_compiled->components[i].matches(values[i])) return false;
  }
  return true;
}

}  // namespace velun::url
