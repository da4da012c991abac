// libFuzzer target: any input parses or fails cleanly, with and without a base; a parsed URL's
// href parses again to itself; the setters keep the URL in that stable state. Patterns built from
// the input compile or fail cleanly, and the automaton that matches them agrees with std::regex
// on the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "url/pattern_matcher.hpp"
#include "url/pattern_parser.hpp"
#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace {

using velun::url::Url;

// A URL whose serialization does not read back as itself is a finding.
void check_stable(const Url& url) {
  auto again = Url::parse(url.href());
  if (!again || again->href() != url.href() || again->pathname() != url.pathname() ||
      again->host() != url.host() || again->port() != url.port() || again->query() != url.query() ||
      again->fragment() != url.fragment() || again->username() != url.username() ||
      again->password() != url.password()) {
    std::abort();
  }
  (void)url.origin().serialize();
}

void exercise_setters(const Url& url, std::string_view value) {
  using Setter = void (Url::*)(std::string_view);
  for (Setter setter : {&Url::set_pathname, &Url::set_search, &Url::set_hash, &Url::set_protocol,
                        &Url::set_username, &Url::set_password, &Url::set_host, &Url::set_hostname,
                        &Url::set_port}) {
    Url copy = url;
    (copy.*setter)(value);
    check_stable(copy);
  }
  Url copy = url;
  copy.set_query(value);
  copy.set_fragment(value);
  check_stable(copy);
}

// Whether std::regex, which knows only the Unicode mode, would read `group` differently: nested
// classes, class set operations, strings in classes and property escapes. Those are held to
// JavaScript itself by regexp_reference_tests.
bool uses_sets_mode(std::string_view group) {
  bool in_class = false;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const char ch = group[i];
    if (ch == '\\') {
      if (i + 1 < group.size() &&
          std::string_view("pPq").find(group[i + 1]) != std::string_view::npos)
        return true;
      ++i;
    } else if (ch == '[') {
      if (in_class) return true;
      in_class = true;
    } else if (ch == ']') {
      in_class = false;
    } else if (in_class && i + 1 < group.size() && group[i + 1] == ch && (ch == '&' || ch == '-')) {
      return true;
    }
  }
  return false;
}

// The automaton and std::regex read the same parts; where both accept the pattern and std::regex
// can answer safely, they must agree. The automaton alone is run on everything else.
void compare_matchers(std::string_view pattern, std::string_view input, bool ignore_case) {
  using namespace velun::url::detail;
  const PatternOptions options{"/", "/", ignore_case};
  auto identity = [](std::string_view v) -> velun::Result<std::string> { return std::string(v); };
  auto parts = parse_pattern_string(pattern, options, identity);
  if (!parts) return;
  int wildcards = 0;
  bool nested_repeat = false, regexp = false, sets_mode = false;
  for (const Part& part : *parts) {
    regexp = regexp || part.type == PartType::regexp;
    if (part.type == PartType::regexp && uses_sets_mode(part.value)) sets_mode = true;
    wildcards += part.type != PartType::fixed_text || part.modifier != Modifier::none;
    nested_repeat =
        nested_repeat ||
        (part.type != PartType::fixed_text &&
         (part.modifier == Modifier::zero_or_more || part.modifier == Modifier::one_or_more));
  }
  // Groups the automaton refuses (lookaround and the like) are a clean failure, not a finding.
  auto matcher = ComponentMatcher::compile(*parts, options);
  if (!matcher) return;
  (void)matcher->matches(input);
  // std::regex backtracks, exponentially in the number of repeated parts; it is asked only what
  // it can answer quickly. Outside ASCII the two read "." and negated classes differently (code
  // points against bytes), which URL components, always percent-encoded, never show.
  const std::size_t limit = regexp ? 12 : 32;
  if (wildcards > 3 || nested_repeat || sets_mode || input.size() > limit) return;
  for (char ch : input) {
    if (ch == '\r' || ch == '\n' || static_cast<unsigned char>(ch) >= 0x80) return;
  }
  auto flags = std::regex::ECMAScript;
  if (ignore_case) flags |= std::regex::icase;
  std::regex reference;
  try {
    reference = std::regex(generate_regexp(*parts, options), flags);
  } catch (const std::regex_error&) {
    return;
  }
  if (matcher->matches(input) != std::regex_match(input.begin(), input.end(), reference))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The part before the first NUL is also tried as a base for the rest, as a pattern and as a
  // setter value.
  std::size_t split = input.find('\0');
  std::string_view head = input.substr(0, split);
  std::string_view tail =
      split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

  static const Url fixed_bases[] = {*Url::parse("http://user:pass@example.com:8080/a/b/c?q#f"),
                                    *Url::parse("file:///C:/dir/file"),
                                    *Url::parse("sc://host/path"), *Url::parse("mailto:x@y")};
  if (auto url = Url::parse(input)) {
    check_stable(*url);
    exercise_setters(*url, tail.empty() ? head : tail);
  }
  for (const Url& base : fixed_bases) {
    if (auto url = Url::parse(input, &base)) check_stable(*url);
  }
  exercise_setters(fixed_bases[size % 4], input);
  if (auto base = Url::parse(head)) {
    if (auto url = Url::parse(tail, &*base)) check_stable(*url);
  }
  if (auto pattern = velun::url::UrlPattern::parse(head, "http://example.com/")) {
    (void)pattern->test(tail, "http://example.com/");
  }
  velun::url::UrlPatternInit init;
  init.pathname = std::string(head);
  if (auto pattern = velun::url::UrlPattern::from_init(init)) {
    velun::url::UrlPatternInit address;
    address.pathname = std::string(tail);
    (void)pattern->test(address);
  }
  compare_matchers(head, tail, size % 2 == 0);
  (void)velun::url::domain_to_ascii(input, size % 2 == 0);
  return 0;
}
