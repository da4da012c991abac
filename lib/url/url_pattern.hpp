// WHATWG URL Pattern, constructor-string form: literal text, "*" wildcards, named groups
// (":name") and the other parts the implementation supports in every component.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "url/url.hpp"

namespace velun::url {

class UrlPattern {
 public:
  [[nodiscard]] static Result<UrlPattern> parse(std::string_view pattern,
                                                std::string_view base_url = {});
  [[nodiscard]] bool test(const Url& url) const;
  [[nodiscard]] bool test(std::string_view input, std::string_view base_url = {}) const;
  [[nodiscard]] const std::string& text() const { return m_text; }

  UrlPattern(UrlPattern&&) noexcept;
  UrlPattern& operator=(UrlPattern&&) noexcept;
  UrlPattern(const UrlPattern&);
  UrlPattern& operator=(const UrlPattern&);
  ~UrlPattern();

 private:
  UrlPattern();
  struct Compiled;
  std::string m_text;
  std::shared_ptr<const Compiled> m_compiled;
};

}  // namespace velun::url
