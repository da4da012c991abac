// WHATWG URL Pattern, from a constructor string or component by component: literal text, "*"
// wildcards, named groups (":name"), regular-expression groups ("(...)"), "{...}" groups and the
// "?", "*" and "+" modifiers, in every component. Matching runs on a small automaton in time
// linear in the address, whatever its length. Regular-expression groups use the ECMAScript
// grammar of JavaScript's Unicode-sets ("v") mode, property escapes and class set operations
// included, without lookaround, back references, anchors, word boundaries and strings in classes;
// patterns using those, a repeat bound over 1,000 or groups and classes nested more than 100 deep
// are rejected.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "url/url.hpp"

namespace velun::url {

// A pattern or an address given component by component. A component left out of a pattern is a
// wildcard unless the base URL fills it.
struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
  std::optional<std::string> base_url;
};

struct UrlPatternOptions {
  bool ignore_case = false;
};

class UrlPattern {
 public:
  [[nodiscard]] static Result<UrlPattern> parse(std::string_view pattern,
                                                std::string_view base_url = {});
  [[nodiscard]] static Result<UrlPattern> parse(std::string_view pattern, std::string_view base_url,
                                                const UrlPatternOptions& options);
  [[nodiscard]] static Result<UrlPattern> from_init(const UrlPatternInit& init,
                                                    const UrlPatternOptions& options = {});
  [[nodiscard]] bool test(const Url& url) const;
  [[nodiscard]] bool test(std::string_view input, std::string_view base_url = {}) const;
  // An address given by components; input that cannot be canonicalized never matches.
  [[nodiscard]] bool test(const UrlPatternInit& input) const;
  // True when only the scheme, host and port narrow the pattern: its credentials, path, query and
  // fragment are each the bare wildcard, so an origin matches it exactly when its pages do.
  [[nodiscard]] bool names_only_an_origin() const;
  // The constructor string; empty for a pattern built from components.
  [[nodiscard]] const std::string& text() const { return m_text; }

  UrlPattern(UrlPattern&&) noexcept;
  UrlPattern& operator=(UrlPattern&&) noexcept;
  UrlPattern(const UrlPattern&);
  UrlPattern& operator=(const UrlPattern&);
  ~UrlPattern();

 private:
  UrlPattern();
  [[nodiscard]] bool test_components(const std::array<std::string_view, 8>& values) const;
  struct Compiled;
  std::string m_text;
  std::shared_ptr<const Compiled> m_compiled;
};

}  // namespace velun::url
