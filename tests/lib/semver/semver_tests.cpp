/*
 * Checks the strict semantic version parser, its error messages, precedence and total_order.
 * Vector tests read JSON from the semver folder under VELUN_TESTDATA_DIR and skip when the file is
 * absent or malformed. must_parse records a failure but returns a default Version, so one bad text
 * does not stop the test.
 */
#include "semver/semver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace velun::semver {
namespace {

using nlohmann::json;

constexpr auto kLess = std::strong_ordering::less;
constexpr auto kEqual = std::strong_ordering::equal;
constexpr auto kGreater = std::strong_ordering::greater;

// Versions whose major, minor or patch number does not fit in 64 bits. SemVer sets no limit, but
// the parser keeps these numbers as unsigned 64-bit values and rejects larger ones with an error
// instead of wrapping them.
const char* const kBeyond64Bits = "99999999999999999999999.999999999999999999.99999999999999999";

std::optional<json> load(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(VELUN_TESTDATA_DIR) / "semver" / name;
  std::ifstream file(path);
  if (!file) return std::nullopt;
  // With no callback and exceptions off, nlohmann::json gives a discarded value on malformed input
  // instead of throwing.
  json data = json::parse(file, nullptr, false);
  if (data.is_discarded()) return std::nullopt;
  return data;
}

Version must_parse(const std::string& text) {
  auto version = parse(text);
  EXPECT_TRUE(version) << text << ": " << (version ? "" : version.error().text);
  return version.value_or(Version{});
}

TEST(Parse, ValidityVectors) {
  const auto data = load("validity.json");
  if (!data) GTEST_SKIP() << "semver test data not found";
  // Valid texts must print back exactly, so parsing keeps pre-release and build text as written.
  for (const char* list : {"valid", "valid_spec_examples"}) {
    for (const auto& item : (*data)[list]) {
      const auto text = item.get<std::string>();
      SCOPED_TRACE(text);
      auto version = parse(text);
      // This one text is valid SemVer but does not fit in 64 bits; the parser rejects it with an
      // error instead of wrapping.
      if (text == kBeyond64Bits) {
        ASSERT_FALSE(version);
        EXPECT_EQ(version.error().text, "major version number is too large");
        continue;
      }
      ASSERT_TRUE(version) << version.error().text;
      EXPECT_EQ(version->to_string(), text);
    }
  }
  for (const auto& item : (*data)["invalid"]) {
    const auto text = item.get<std::string>();
    EXPECT_FALSE(parse(text)) << text;
  }
}

TEST(Parse, FieldsAndErrors) {
  const auto version = must_parse("1.22.333-rc.1+build.007");
  EXPECT_EQ(version.major, 1u);
  EXPECT_EQ(version.minor, 22u);
  EXPECT_EQ(version.patch, 333u);
  EXPECT_EQ(version.pre, "rc.1");
  EXPECT_EQ(version.build, "build.007");
  // UINT64_MAX is the largest number accepted; one more is the "too large" case below.
  EXPECT_EQ(must_parse("18446744073709551615.0.0").major, UINT64_MAX);

  struct Case {
    std::string_view text;
    std::string error;
  };
  // Messages name the part being parsed, and a non-ASCII byte is reported by its value in hex.
  const Case cases[] = {
      {"", "empty string, expected a semantic version"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"1.2", "unexpected end of input after minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"18446744073709551616.0.0", "major version number is too large"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3-", "empty identifier in pre-release version"},
      {"1.2.3-a..b", "empty identifier in pre-release version"},
      {"1.2.3-01", "invalid leading zero in pre-release version identifier"},
      {"1.2.3+", "empty identifier in build metadata"},
      {"1.2.3+a+b", "unexpected character '+' in build metadata"},
      {"1.2.3-\xc3\xa9", "unexpected character byte 0xc3 in pre-release version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text, c.error);
  }
  // Leading zeros are allowed in build metadata.
  EXPECT_TRUE(parse("1.2.3+01"));
}

std::strong_ordering reversed(std::strong_ordering order) {
  return order == kLess ? kGreater : order == kGreater ? kLess : kEqual;
}

// Checks precedence both ways; when precedence differs total_order must agree, and when it ties
// for different texts, such as ones differing only in build metadata, total_order must still
// separate them, antisymmetrically.
void expect_order(const std::string& a, const std::string& b, std::strong_ordering order) {
  SCOPED_TRACE(a + " vs " + b);
  const auto va = must_parse(a);
  const auto vb = must_parse(b);
  EXPECT_EQ(precedence(va, vb), order);
  EXPECT_EQ(precedence(vb, va), reversed(order));
  // Precedence decides first; total_order only breaks its ties.
  if (order != kEqual) {
    EXPECT_EQ(total_order(va, vb), order);
    EXPECT_EQ(total_order(vb, va), reversed(order));
  } else if (a != b) {
    EXPECT_NE(total_order(va, vb), kEqual);
    EXPECT_EQ(total_order(vb, va), reversed(total_order(va, vb)));
  }
}

TEST(Precedence, PrecedenceVectors) {
  const auto data = load("precedence.json");
  if (!data) GTEST_SKIP() << "semver test data not found";
  for (const auto& group : (*data)["groups"]) {
    SCOPED_TRACE(group["source"].get<std::string>());
    // Every later version in a chain is checked against every earlier one, so a chain of 4
    // versions gives 6 pairs; groups without chains get an empty array.
    for (const auto& chain : group.value("chains", json::array())) {
      for (std::size_t i = 0; i < chain.size(); ++i)
        for (std::size_t j = i + 1; j < chain.size(); ++j) expect_order(chain[i], chain[j], kLess);
    }
    for (const auto& pair : group["less"]) expect_order(pair[0], pair[1], kLess);
    for (const auto& pair : group["equal"]) expect_order(pair[0], pair[1], kEqual);
  }
}

TEST(TotalOrder, BuildMetadataBreaksTies) {
  struct Case {
    std::string a;
    std::string b;
    std::strong_ordering order;
  };
  const Case cases[] = {
      {"1.0.0+a", "1.0.0+b", kLess},
      {"1.0.0", "1.0.0+a", kLess},     // no build metadata comes first
      {"1.0.0+2", "1.0.0+10", kLess},  // numeric identifiers by value
      {"1.0.0+9", "1.0.0+a", kLess},   // numeric below alphanumeric
      {"1.0.0+a", "1.0.0+a.1", kLess},
      {"1.0.0+1", "1.0.0+01", kLess},  // equal value: fewer leading zeros first
      {"1.0.0+a", "1.0.0+a", kEqual},
      {"1.0.0-rc.1+z", "1.0.0+a", kLess},  // precedence first
      {"1.0.1+a", "1.0.0+z", kGreater},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    // Both directions, so total_order must be antisymmetric in every case.
    EXPECT_EQ(total_order(must_parse(c.a), must_parse(c.b)), c.order);
    EXPECT_EQ(total_order(must_parse(c.b), must_parse(c.a)), reversed(c.order));
  }
}

}  // namespace
}  // namespace velun::semver
