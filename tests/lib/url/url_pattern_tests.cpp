// URL patterns: the web-platform-tests cases written as a constructor string with string inputs,
// and the access-policy patterns the program relies on.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>

#include "url/url_pattern.hpp"
#include "wpt_data.hpp"

namespace velun::url::test {
namespace {

// Reads a URLPatternInit dictionary; none when it holds a member this reader does not know.
std::optional<UrlPatternInit> read_init(const nlohmann::json& object) {
  UrlPatternInit init;
  for (const auto& [key, value] : object.items()) {
    if (!value.is_string()) return std::nullopt;
    std::string text = value.get<std::string>();
    if (key == "protocol")
      init.protocol = text;
    else if (key == "username")
      init.username = text;
    else if (key == "password")
      init.password = text;
    else if (key == "hostname")
      init.hostname = text;
    else if (key == "port")
      init.port = text;
    else if (key == "pathname")
      init.pathname = text;
    else if (key == "search")
      init.search = text;
    else if (key == "hash")
      init.hash = text;
    else if (key == "baseURL")
      init.base_url = text;
    else
      return std::nullopt;
  }
  return init;
}

// Builds the pattern of one test entry the way the URLPattern constructor reads its arguments:
// (string[, base][, options]) or (init[, options]). A string after an init is a TypeError.
// None when the entry uses an argument this build does not read.
std::optional<Result<UrlPattern>> build_pattern(const nlohmann::json& args) {
  if (args.empty()) return UrlPattern::from_init({});
  UrlPatternOptions options;
  std::size_t next = 1;
  std::optional<std::string> base;
  if (args[0].is_string() && args.size() > 1 && args[1].is_string()) {
    base = args[1].get<std::string>();
    next = 2;
  }
  if (args[0].is_object() && args.size() > 1 && args[1].is_string()) {
    return Result<UrlPattern>(fail("base URL given with a component pattern"));
  }
  if (next < args.size()) {
    if (!args[next].is_object()) return std::nullopt;
    for (const auto& [key, value] : args[next].items()) {
      if (key != "ignoreCase" || !value.is_boolean()) return std::nullopt;
      options.ignore_case = value.get<bool>();
    }
    if (++next != args.size()) return std::nullopt;
  }
  if (args[0].is_string()) {
    // An empty base URL string is an invalid URL, not an absent one.
    if (base && base->empty()) return Result<UrlPattern>(fail("empty base URL"));
    return UrlPattern::parse(args[0].get<std::string>(), base.value_or(""), options);
  }
  auto init = read_init(args[0]);
  if (!init) return std::nullopt;
  return UrlPattern::from_init(*init, options);
}

// Tests one input of an entry: (string[, base]) or (init); an init with a base string is a
// TypeError, which reads as no match. None when the input uses members this build does not read.
std::optional<bool> run_input(const UrlPattern& pattern, const nlohmann::json& inputs) {
  if (inputs[0].is_string()) {
    std::string base = inputs.size() > 1 ? inputs[1].get<std::string>() : std::string();
    return pattern.test(inputs[0].get<std::string>(), base);
  }
  if (inputs.size() > 1) return false;
  auto init = read_init(inputs[0]);
  if (!init) return std::nullopt;
  return pattern.test(*init);
}

TEST(UrlPatternConformance, TestData) {
  auto data = load_json("wpt-urlpattern/urlpatterntestdata.json");
  if (!data) GTEST_SKIP() << "wpt-urlpattern/urlpatterntestdata.json not found";
  int passed = 0, skipped = 0;
  for (const auto& entry : *data) {
    const std::string key =
        entry["pattern"].dump() + " " + entry.value("inputs", nlohmann::json()).dump();
    auto compiled = build_pattern(entry["pattern"]);
    if (!compiled) {
      ++skipped;
      continue;
    }
    const bool expect_error = entry.value("expected_obj", nlohmann::json()) == "error";
    std::string detail = "case " + key + ": ";
    bool ok = true;
    if (expect_error || !*compiled) {
      ok = expect_error == !*compiled;
      detail += *compiled ? "compiled but should fail" : "failed: " + compiled->error().text;
    } else if (entry.contains("inputs") && !entry["inputs"].empty()) {
      auto got = run_input(**compiled, entry["inputs"]);
      if (!got) {
        ++skipped;
        continue;
      }
      // An "error" expectation is a thrown TypeError in the URL API; here it reads as no match.
      ok = *got == entry["expected_match"].is_object();
      detail += std::string("matched ") + (*got ? "true" : "false");
    }
    if (ok) {
      ++passed;
    } else {
      ADD_FAILURE() << detail;
    }
  }
  std::cout << "urlpatterntestdata: " << passed << " passed, " << skipped
            << " skipped (arguments not read by this build)\n";
}

struct MatchCase {
  const char* name;
  const char* pattern;
  const char* input;
  bool matches;
};
void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.name; }

class AccessPatterns : public ::testing::TestWithParam<MatchCase> {};

TEST_P(AccessPatterns, Matches) {
  const MatchCase& c = GetParam();
  auto pattern = UrlPattern::parse(c.pattern);
  ASSERT_TRUE(pattern) << pattern.error().text;
  EXPECT_EQ(pattern->test(c.input), c.matches) << c.pattern << " vs " << c.input;
  auto url = Url::parse(c.input);
  ASSERT_TRUE(url);
  EXPECT_EQ(pattern->test(*url), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    UrlPatternPolicy, AccessPatterns,
    ::testing::Values(
        MatchCase{"any_port_and_path", "http://127.0.0.1:*/*",
                  "http://127.0.0.1:4321/d/abc?x=1#top", true},
        MatchCase{"default_port", "http://127.0.0.1:*/*", "http://127.0.0.1/", true},
        MatchCase{"other_host", "http://127.0.0.1:*/*", "http://127.0.0.2:4321/", false},
        MatchCase{"other_scheme", "http://127.0.0.1:*/*", "https://127.0.0.1:4321/", false},
        MatchCase{"host_prefix_is_not_host", "http://127.0.0.1:*/*", "http://127.0.0.1.evil.com/",
                  false},
        MatchCase{"credentials_still_match", "http://127.0.0.1:*/*", "http://u:p@127.0.0.1:1/",
                  true},
        MatchCase{"numeric_host_canonical", "http://127.0.0.1:*/*", "http://2130706433:80/x", true},
        MatchCase{"localhost", "http://localhost:*/*", "http://localhost:8080/app", true},
        MatchCase{"localhost_suffix", "http://localhost:*/*", "http://localhost.example.com/",
                  false},
        MatchCase{"no_port_wildcard_means_default", "https://example.com/*",
                  "https://example.com:8443/", false},
        MatchCase{"named_group", "https://:sub.example.com/:id", "https://api.example.com/42",
                  true},
        MatchCase{"named_group_one_segment", "https://example.com/:id", "https://example.com/42/x",
                  false},
        MatchCase{"regexp_group", "https://example.com/(\\d+)", "https://example.com/42", true},
        MatchCase{"regexp_group_rejects", "https://example.com/(\\d+)", "https://example.com/abc",
                  false},
        MatchCase{"optional_group", "https://example.com/a{/b}?", "https://example.com/a", true},
        MatchCase{"app_scheme", "app://localhost/*", "app://localhost/index.html", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(UrlPatternErrors, RejectsMalformedPatterns) {
  for (const char* text :
       {"/relative/without/base", "https://example.com/(",
        "https://example.com/:", "https://example.com/{unclosed", "https://example.com/(a)(?b)"}) {
    EXPECT_FALSE(UrlPattern::parse(text)) << text;
  }
}

TEST(UrlPatternErrors, UnparsableInputNeverMatches) {
  auto pattern = UrlPattern::parse("http://*:*/*");
  ASSERT_TRUE(pattern);
  EXPECT_FALSE(pattern->test("http://"));
  EXPECT_FALSE(pattern->test("/relative"));
  EXPECT_TRUE(pattern->test("/relative", "http://base.test/"));
}

// Page addresses can be megabytes long (data: URLs); matching must neither crash nor recurse.
TEST(UrlPatternLongInput, WildcardsMatchAddressesOfAnyLength) {
  const std::string long_path(1 << 20, 'a');
  auto local = UrlPattern::parse("http://127.0.0.1:*/*");
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->test("http://127.0.0.1:4321/" + long_path));
  EXPECT_FALSE(local->test("data:text/plain," + long_path));
  auto segments = UrlPattern::parse("https://example.com/:a/:b+");
  ASSERT_TRUE(segments);
  std::string many_segments;
  for (int i = 0; i < 100000; ++i) many_segments += "/x";
  EXPECT_TRUE(segments->test("https://example.com" + many_segments));
  EXPECT_FALSE(segments->test("https://example.com/" + long_path + "/"));
  // A long literal gives an automaton too large for the allocation-free matcher.
  const std::string literal(100, 'b');
  auto large = UrlPattern::parse("https://example.com/" + literal + "/*");
  ASSERT_TRUE(large);
  EXPECT_TRUE(large->test("https://example.com/" + literal + "/" + long_path));
  EXPECT_FALSE(large->test("https://example.com/" + literal.substr(1) + "/x"));
}

TEST(UrlPatternLongInput, RegexpGroupsRunOnTheSameAutomaton) {
  auto pattern = UrlPattern::parse("https://example.com/((?:a+|b{2,3})*)/x");
  ASSERT_TRUE(pattern);
  EXPECT_TRUE(pattern->test("https://example.com/aabbbabb/x"));
  EXPECT_FALSE(pattern->test("https://example.com/aba/x"));
  // Nested repeats that make a backtracking matcher take exponential time stay linear here.
  EXPECT_FALSE(pattern->test("https://example.com/" + std::string(1 << 16, 'a') + "c/x"));
  EXPECT_TRUE(pattern->test("https://example.com/" + std::string(1 << 20, 'a') + "/x"));
}

struct RegexpCase {
  const char* group;
  const char* component;
  bool matches;
};

TEST(UrlPatternRegexp, GroupSyntax) {
  const RegexpCase cases[] = {
      {"(\\d{2,4})", "123", true}, {"(\\d{2,4})", "12345", false}, {"([a-c]+)", "abcab", true},
      {"([^a-c]+)", "xyz", true},  {"([^a-c]+)", "xaz", false},    {"(\\w+)", "a_1", true},
      {"(\\W)", "%", true},        {"(.{6})", "\xC3\xA9", true},  // read as "%C3%A9"
      {"(.)", "ab", false},        {"((?<n>x)y)", "xy", true},     {"(\\u0041)", "A", true},
      {"(\\x2F)", "/", true},      {"(a|bc|)", "", true},          {"(a|bc|)", "b", false},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::parse(std::string("https://h/") + c.group);
    ASSERT_TRUE(pattern) << c.group << ": " << pattern.error().text;
    EXPECT_EQ(pattern->test(std::string("https://h/") + c.component), c.matches)
        << c.group << " vs " << c.component;
  }
  // What an automaton cannot run, and what JavaScript rejects in Unicode-sets mode, is refused.
  for (const char* group :
       {"((?=a)a)", "((a)\\1)", "(^a)", "(a$)", "(\\ba)", "(\\m)", "([a-", "(a{3,2})"}) {
    EXPECT_FALSE(UrlPattern::parse(std::string("https://h/") + group)) << group;
  }
}

enum class Expect { match, no_match, error, unsupported };

// A pattern (constructor string, optional base, ignoreCase) against one address. Every row's
// expectation agrees with the reference implementation of URL patterns, whose regular-expression
// groups are compiled in JavaScript's Unicode-sets ("v") mode; `unsupported` rows are valid there
// but refused here, with a message that says so.
struct PatternCase {
  const char* name;
  const char* pattern;
  const char* base;
  bool ignore_case;
  const char* input;
  Expect expect;
};
void PrintTo(const PatternCase& c, std::ostream* out) { *out << c.name; }

class PatternCases : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternCases, Match) {
  const PatternCase& c = GetParam();
  auto pattern = UrlPattern::parse(c.pattern, c.base, UrlPatternOptions{c.ignore_case});
  switch (c.expect) {
    case Expect::error:
      EXPECT_FALSE(pattern) << c.pattern << " compiled";
      return;
    case Expect::unsupported:
      ASSERT_FALSE(pattern) << c.pattern << " compiled";
      EXPECT_NE(pattern.error().text.find("not supported"), std::string::npos)
          << pattern.error().text;
      return;
    case Expect::match:
    case Expect::no_match:
      break;
  }
  ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().text;
  EXPECT_EQ(pattern->test(c.input), c.expect == Expect::match) << c.pattern << " vs " << c.input;
}

auto case_name = [](const auto& param_info) { return std::string(param_info.param.name); };

// Scheme, credentials, host and port keep their case under ignoreCase; the rest folds.
INSTANTIATE_TEST_SUITE_P(
    IgnoreCaseScope, PatternCases,
    ::testing::Values(
        PatternCase{"username_kept", "https://User@h/*", "", true, "https://user@h/x",
                    Expect::no_match},
        PatternCase{"username_exact", "https://User@h/*", "", true, "https://User@h/x",
                    Expect::match},
        PatternCase{"password_kept", "https://u\\:PW@h/*", "", true, "https://u:pw@h/x",
                    Expect::no_match},
        PatternCase{"password_exact", "https://u\\:PW@h/*", "", true, "https://u:PW@h/x",
                    Expect::match},
        PatternCase{"hostname_kept", "https://(EXAMPLE).com/*", "", true, "https://example.com/",
                    Expect::no_match},
        PatternCase{"protocol_kept", "(HTTPS)://h/*", "", true, "https://h/", Expect::no_match},
        PatternCase{"pathname_folds", "https://h/Path", "", true, "https://h/path", Expect::match},
        PatternCase{"search_folds", "https://h/p?Q=1", "", true, "https://h/p?q=1", Expect::match},
        PatternCase{"hash_folds", "https://h/p#Top", "", true, "https://h/p#top", Expect::match}),
    case_name);

// A class is closed under case before its complement or a set operation is taken.
INSTANTIATE_TEST_SUITE_P(NegatedClassIgnoreCase, PatternCases,
                         ::testing::Values(PatternCase{"lower_excluded", "https://h/:x([^a]+)", "",
                                                       true, "https://h/a", Expect::no_match},
                                           PatternCase{"upper_excluded", "https://h/:x([^a]+)", "",
                                                       true, "https://h/A", Expect::no_match},
                                           PatternCase{"others_match", "https://h/:x([^a]+)", "",
                                                       true, "https://h/B", Expect::match},
                                           PatternCase{"case_kept_without_flag",
                                                       "https://h/:x([^a]+)", "", false,
                                                       "https://h/A", Expect::match},
                                           PatternCase{"range_excluded", "https://h/([^a-c]+)", "",
                                                       true, "https://h/XBZ", Expect::no_match},
                                           PatternCase{"negated_property", "https://h/(\\P{Ll})",
                                                       "", true, "https://h/A", Expect::no_match},
                                           PatternCase{"negated_word_escape", "https://h/(\\W)", "",
                                                       true, "https://h/K", Expect::no_match},
                                           PatternCase{"kelvin_sign_is_k", "https://h/(\\u212A)",
                                                       "", true, "https://h/k", Expect::match}),
                         case_name);

// A pattern never takes the base's username and password: they stay wildcards.
INSTANTIATE_TEST_SUITE_P(
    BaseCredentials, PatternCases,
    ::testing::Values(PatternCase{"none_in_address", "/x", "https://user:pw@example.com/", false,
                                  "https://example.com/x", Expect::match},
                      PatternCase{"other_credentials", "/x", "https://user:pw@example.com/", false,
                                  "https://other:pw@example.com/x", Expect::match},
                      PatternCase{"path_still_checked", "/x", "https://user:pw@example.com/", false,
                                  "https://example.com/y", Expect::no_match}),
    case_name);

// Regular-expression groups follow the Unicode-sets grammar.
INSTANTIATE_TEST_SUITE_P(
    RegexpSetsMode, PatternCases,
    ::testing::Values(
        PatternCase{"slash_unescaped_in_class", "https://h/:x([^/]+)", "", false, "",
                    Expect::error},
        PatternCase{"dash_unescaped_in_class", "https://h/:x([\\d-])", "", false, "",
                    Expect::error},
        PatternCase{"dash_ends_class", "https://h/([a-])", "", false, "", Expect::error},
        PatternCase{"paren_unescaped_in_class", "https://h/([(])", "", false, "", Expect::error},
        PatternCase{"reserved_double_punctuator", "https://h/([a!!])", "", false, "",
                    Expect::error},
        PatternCase{"range_in_intersection", "https://h/([a-z&&b])", "", false, "", Expect::error},
        PatternCase{"mixed_operators", "https://h/([a--b&&c])", "", false, "", Expect::error},
        PatternCase{"loose_property_name", "https://h/(\\p{letter})", "", false, "", Expect::error},
        PatternCase{"dash_escape_outside_class", "https://h/(\\-)", "", false, "", Expect::error},
        PatternCase{"negated_strings", "https://h/([^\\q{ab}])", "", false, "", Expect::error},
        PatternCase{"slash_escaped_in_class", "https://h/([^\\/]+)", "", false, "https://h/abc",
                    Expect::match},
        PatternCase{"punctuator_escapes", "https://h/([\\-\\&]+)", "", false, "https://h/-&",
                    Expect::match},
        PatternCase{"letters", "https://h/(\\p{L}+)", "", false, "https://h/abc", Expect::match},
        PatternCase{"letters_not_digits", "https://h/(\\p{L}+)", "", false, "https://h/a1",
                    Expect::no_match},
        PatternCase{"category_by_long_name", "https://h/(\\p{gc=Letter}+)", "", false,
                    "https://h/abc", Expect::match},
        PatternCase{"uppercase", "https://h/(\\p{Lu})", "", false, "https://h/a", Expect::no_match},
        PatternCase{"uppercase_ignoring_case", "https://h/(\\p{Lu})", "", true, "https://h/a",
                    Expect::match},
        PatternCase{"script", "https://h/(\\p{Script=Latin}+)", "", false, "https://h/abc",
                    Expect::match},
        PatternCase{"binary_property", "https://h/(\\p{ASCII_Hex_Digit}+)", "", false,
                    "https://h/c0ffee", Expect::match},
        PatternCase{"binary_property_rejects", "https://h/(\\p{ASCII_Hex_Digit}+)", "", false,
                    "https://h/coffee", Expect::no_match},
        PatternCase{"subtraction", "https://h/([[a-z]--[aeiou]]+)", "", false, "https://h/bcd",
                    Expect::match},
        PatternCase{"subtraction_rejects", "https://h/([[a-z]--[aeiou]]+)", "", false,
                    "https://h/bad", Expect::no_match},
        PatternCase{"intersection", "https://h/([\\w&&\\d]+)", "", false, "https://h/123",
                    Expect::match},
        PatternCase{"intersection_rejects", "https://h/([\\w&&\\d]+)", "", false, "https://h/a1",
                    Expect::no_match},
        PatternCase{"single_character_strings", "https://h/([\\q{x|y}]+)", "", false,
                    "https://h/xyx", Expect::match},
        PatternCase{"property_of_strings", "https://h/(\\p{RGI_Emoji})", "", false, "",
                    Expect::unsupported},
        PatternCase{"longer_strings", "https://h/([\\q{ab}])", "", false, "", Expect::unsupported}),
    case_name);

// Script values are JavaScript's: the scripts that characters have, not every ISO 15924 code ICU
// names.
INSTANTIATE_TEST_SUITE_P(
    RegexpScripts, PatternCases,
    ::testing::Values(
        PatternCase{"latin_short", "https://h/(\\p{sc=Latn}+)", "", false, "https://h/abc",
                    Expect::match},
        PatternCase{"greek_extensions", "https://h/(\\p{scx=Grek})", "", false, "https://h/a",
                    Expect::no_match},
        PatternCase{"coptic_old_alias", "https://h/(\\p{sc=Qaac})", "", false, "https://h/a",
                    Expect::no_match},
        PatternCase{"unknown_script", "https://h/(\\p{scx=Zzzz})", "", false, "https://h/a",
                    Expect::no_match},
        PatternCase{"inherited", "https://h/(\\p{sc=Zinh})", "", false, "https://h/a",
                    Expect::no_match},
        PatternCase{"fraktur", "https://h/(\\p{sc=Latf})", "", false, "", Expect::error},
        PatternCase{"gaelic", "https://h/(\\p{sc=Latg})", "", false, "", Expect::error},
        PatternCase{"unwritten", "https://h/(\\p{sc=Zxxx})", "", false, "", Expect::error},
        PatternCase{"symbols", "https://h/(\\p{sc=Zsym})", "", false, "", Expect::error},
        PatternCase{"japanese", "https://h/(\\p{sc=Jpan})", "", false, "", Expect::error},
        PatternCase{"korean", "https://h/(\\p{sc=Kore})", "", false, "", Expect::error},
        PatternCase{"simplified_han", "https://h/(\\p{sc=Hans})", "", false, "", Expect::error},
        PatternCase{"traditional_han", "https://h/(\\p{sc=Hant})", "", false, "", Expect::error},
        PatternCase{"estrangelo", "https://h/(\\p{sc=Syre})", "", false, "", Expect::error},
        PatternCase{"old_church_slavonic", "https://h/(\\p{sc=Cyrs})", "", false, "",
                    Expect::error},
        PatternCase{"blissymbols", "https://h/(\\p{sc=Blis})", "", false, "", Expect::error},
        PatternCase{"math_notation", "https://h/(\\p{sc=Zmth})", "", false, "", Expect::error},
        PatternCase{"emoji_script", "https://h/(\\p{sc=Zsye})", "", false, "", Expect::error},
        PatternCase{"moon", "https://h/(\\p{sc=Moon})", "", false, "", Expect::error},
        PatternCase{"fraktur_extensions", "https://h/(\\p{scx=Latf})", "", false, "",
                    Expect::error},
        PatternCase{"katakana_or_hiragana", "https://h/(\\p{sc=Hrkt})", "", false, "",
                    Expect::error},
        PatternCase{"katakana_or_hiragana_extensions", "https://h/(\\p{scx=Katakana_Or_Hiragana})",
                    "", false, "", Expect::error}),
    case_name);

// Group names are identifiers, each used once in a component's expression, which holds a repeated
// group with a prefix twice; code point escapes take any number of leading zeros.
INSTANTIATE_TEST_SUITE_P(
    RegexpNamesAndEscapes, PatternCases,
    ::testing::Values(
        PatternCase{"name", "https://h/((?<n1>x))", "", false, "https://h/x", Expect::match},
        PatternCase{"name_dollar_underscore", "https://h/((?<$_>x))", "", false, "https://h/x",
                    Expect::match},
        PatternCase{"name_non_ascii_escaped", "https://h/((?<\\u00E9t\\u{E9}>x))", "", false,
                    "https://h/x", Expect::match},
        PatternCase{"name_non_ascii_unescaped", "https://h/((?<\xC3\xA9>x))", "", false, "",
                    Expect::error},
        PatternCase{"name_escaped", "https://h/((?<\\u0061\\u{62}>x))", "", false, "https://h/x",
                    Expect::match},
        PatternCase{"name_starts_with_digit", "https://h/((?<1n>x))", "", false, "", Expect::error},
        PatternCase{"name_with_dash", "https://h/((?<a-b>x))", "", false, "", Expect::error},
        PatternCase{"name_empty", "https://h/((?<>x))", "", false, "", Expect::error},
        PatternCase{"name_escaped_digit", "https://h/((?<\\u0031>x))", "", false, "",
                    Expect::error},
        PatternCase{"name_other_escape", "https://h/((?<\\x61>x))", "", false, "", Expect::error},
        PatternCase{"name_twice", "https://h/((?<n>x)|(?<n>y))", "", false, "", Expect::error},
        PatternCase{"name_twice_by_escape", "https://h/((?<a>x)(?<\\u0061>y))", "", false, "",
                    Expect::error},
        PatternCase{"name_in_two_groups", "https://h/((?<n>x))/((?<n>y))", "", false, "",
                    Expect::error},
        PatternCase{"name_in_other_components", "https://h/((?<n>x))#((?<n>y))", "", false,
                    "https://h/x#y", Expect::match},
        PatternCase{"name_in_repeated_group", "https://h/((?<n>x))*", "", false, "", Expect::error},
        PatternCase{"name_in_repeated_group_without_prefix", "https://h/x((?<n>x))*", "", false,
                    "https://h/xxx", Expect::match},
        PatternCase{"code_point_leading_zeros", "https://h/(\\u{0000041})", "", false,
                    "https://h/A", Expect::match},
        PatternCase{"code_point_many_zeros", "https://h/(\\u{000000000000000000062})", "", false,
                    "https://h/b", Expect::match},
        PatternCase{"code_point_last", "https://h/([\\u{0010FFFF}])", "", false, "",
                    Expect::no_match},
        PatternCase{"code_point_too_large", "https://h/(\\u{110000})", "", false, "",
                    Expect::error},
        PatternCase{"code_point_empty", "https://h/(\\u{})", "", false, "", Expect::error},
        PatternCase{"repeat_at_limit", "https://h/(a{1000})", "", false, "https://h/a",
                    Expect::no_match},
        PatternCase{"repeat_over_limit", "https://h/(a{1001})", "", false, "", Expect::error}),
    case_name);

TEST(UrlPatternBase, ComponentPatternsNeverTakeCredentials) {
  UrlPatternInit init;
  init.pathname = "/x";
  init.base_url = "https://user:pw@example.com/";
  auto pattern = UrlPattern::from_init(init);
  ASSERT_TRUE(pattern);
  EXPECT_TRUE(pattern->test("https://example.com/x"));
  EXPECT_TRUE(pattern->test("https://a:b@example.com/x"));
}

// An address given by components still takes the base's credentials.
TEST(UrlPatternBase, AddressesTakeCredentials) {
  auto pattern = UrlPattern::parse("https://user\\:pw@example.com/x");
  ASSERT_TRUE(pattern);
  UrlPatternInit address;
  address.pathname = "/x";
  address.base_url = "https://user:pw@example.com/";
  EXPECT_TRUE(pattern->test(address));
  address.base_url = "https://example.com/";
  EXPECT_FALSE(pattern->test(address));
}

TEST(UrlPatternCopies, CopyAndMoveKeepMatching) {
  auto pattern = UrlPattern::parse("http://localhost:*/*");
  ASSERT_TRUE(pattern);
  UrlPattern copy = *pattern;
  UrlPattern moved = std::move(*pattern);
  EXPECT_TRUE(copy.test("http://localhost:1/"));
  EXPECT_TRUE(moved.test("http://localhost:1/"));
  EXPECT_EQ(copy.text(), "http://localhost:*/*");
}

}  // namespace
}  // namespace velun::url::test
