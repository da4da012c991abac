/*
 * Tests the updater's manifest-side helpers without any network access. These are endpoint
 * placeholder substitution and URL encoding of the current version, the order of platform keys,
 * parse_manifest accepting or refusing release JSON with exact texts, RFC 3339 date checking, and
 * Content-Length parsing. Each test takes its target from linux_x86_64, so every platform key and
 * substituted address below comes from the same three values.
 */
#include <gtest/gtest.h>

#include <limits>

#include "http_get.hpp"
#include "release_manifest.hpp"
#include "semver/semver.hpp"
#include "url/url.hpp"

namespace velun::fw::updater_detail {
namespace {

// As the first substitution case shows, these fill {{target}}, {{arch}} and {{bundle_type}} in
// that order.
Target linux_x86_64() { return Target{"linux", "x86_64", "app"}; }

TEST(EndpointAddress, PlaceholdersAreReplacedInBothForms) {
  struct Case {
    std::string endpoint;
    std::string version;
    std::string expected;
  };
  // Placeholders are replaced whether written with braces or as %7B%7B...%7D%7D, and every
  // occurrence is replaced, as the three arch copies show. The + in the version becomes %2B.
  // Unknown names and an unclosed placeholder are left exactly as written.
  const Case cases[] = {
      {"https://h/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", "0.7.1",
       "https://h/linux/x86_64/0.7.1?b=app"},
      {"https://h/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/"
       "%7B%7Bbundle_type%7D%7D",
       "0.7.1", "https://h/linux/x86_64/0.7.1/app"},
      {"https://h/{{arch}}-%7B%7Barch%7D%7D-{{arch}}", "0.7.1", "https://h/x86_64-x86_64-x86_64"},
      {"https://h/v={{current_version}}", "1.0.0-beta.1+exp.sha",
       "https://h/v=1.0.0-beta.1%2Bexp.sha"},
      {"https://h/latest.json", "0.7.1", "https://h/latest.json"},
      {"https://h/{{unknown}}/{{target}", "0.7.1", "https://h/{{unknown}}/{{target}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(substitute_placeholders(c.endpoint, c.version, linux_x86_64()), c.expected);
  }
}

TEST(EndpointAddress, VersionEncodingCoversControlPlusAndNonAscii) {
  // A plus, control bytes such as 0x01 and 0x7F, and each non-ASCII byte become uppercase %XX,
  // while letters, digits, dots and hyphens pass through.
  EXPECT_EQ(encode_version_for_url("1.0.0+b"), "1.0.0%2Bb");
  EXPECT_EQ(encode_version_for_url(std::string("a\x01\x7f", 3)), "a%01%7F");
  EXPECT_EQ(encode_version_for_url("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(encode_version_for_url("1.2.3-rc.1"), "1.2.3-rc.1");
}

// The bundle-specific key comes before the plain target-arch key, which is the order
// parse_manifest tries them in.
TEST(EndpointAddress, PlatformKeysTryTheBundleTypeFirst) {
  EXPECT_EQ(platform_keys(linux_x86_64()),
            (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
}

// When error is set the case must be refused with that exact text, and the remaining fields are
// not checked.
struct ManifestCase {
  const char* name;
  const char* manifest;
  // Either the expected error text or the expected version and archive address.
  std::optional<std::string> error;
  std::string version;
  std::string url;
  std::string signature;
};

TEST(ReleaseManifest, ManifestsAreReadOrRefusedWithTheirText) {
  // The fallback text lists the keys in the same order platform_keys returns them.
  const std::string fallback =
      "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
      "the response `platforms` object";
  // One or more leading v are stripped from the version. "name" is accepted when "version" is
  // absent. Top-level url and signature serve when there is no platforms object. A platform entry
  // missing its signature is reported as a missing field, which is a different text from the
  // top-level one.
  const ManifestCase cases[] = {
      {"bundle-type key wins",
       R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/plain","signature":"s1"},
           "linux-x86_64-app":{"url":"https://a/app","signature":"s2"}}})",
       std::nullopt, "1.0.0", "https://a/app", "s2"},
      {"architecture key as fallback",
       R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/plain","signature":"s1"},
           "darwin-x86_64-app":{"url":"https://a/mac","signature":"s3"}}})",
       std::nullopt, "1.0.0", "https://a/plain", "s1"},
      {"no platform of ours",
       R"({"version":"1.0.0","platforms":{"darwin-x86_64":{"url":"https://a/mac","signature":"s"}}})",
       fallback, "", "", ""},
      {"top-level url and signature",
       R"({"version":"v1.0.0","url":"https://a/b.tar.gz","signature":"sig"})", std::nullopt,
       "1.0.0", "https://a/b.tar.gz", "sig"},
      {"several leading v", R"({"version":"vv2.0.0-rc.1","url":"https://a/b","signature":"sig"})",
       std::nullopt, "2.0.0-rc.1", "https://a/b", "sig"},
      {"version under name", R"({"name":"1.2.3","url":"https://a/b","signature":"sig"})",
       std::nullopt, "1.2.3", "https://a/b", "sig"},
      {"no signature", R"({"version":"1.0.0","url":"https://a/b"})",
       "the `signature` field was not set on the updater response", "", "", ""},
      {"no url", R"({"version":"1.0.0","signature":"sig"})",
       "the `url` field was not set on the updater response", "", "", ""},
      {"platform entry without signature",
       R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/b"}}})",
       "missing field `signature`", "", "", ""},
      {"no version", R"({"url":"https://a/b","signature":"sig"})", "missing field `version`", "",
       "", ""},
      {"version not a string", R"({"version":5,"url":"https://a/b","signature":"sig"})",
       "invalid type for field `version`: expected a string", "", "", ""},
      {"notes not a string",
       R"({"version":"1.0.0","notes":[],"url":"https://a/b","signature":"s"})",
       "invalid type for field `notes`: expected a string", "", "", ""},
      {"not an object", R"(["1.0.0"])", "invalid type: the release manifest is not a JSON object",
       "", "", ""},
      {"bad date",
       R"({"version":"1.0.0","pub_date":"yesterday","url":"https://a/b","signature":"s"})",
       "invalid date and time `yesterday`: expected RFC 3339 form, such as 2024-05-01T12:00:00Z",
       "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's JSON is well formed, so only parse_manifest can refuse it.
    auto release = parse_manifest(Json::parse(c.manifest), linux_x86_64());
    if (c.error) {
      ASSERT_FALSE(release.has_value());
      EXPECT_EQ(release.error().text, *c.error);
    } else {
      ASSERT_TRUE(release.has_value()) << release.error().text;
      EXPECT_EQ(release->version, c.version);
      EXPECT_EQ(release->download_url, c.url);
      EXPECT_EQ(release->signature, c.signature);
    }
  }
}

// The version and url texts are compared with what semver::parse and url::Url::parse return for
// the same input, so the test holds however those parsers word their errors.
TEST(ReleaseManifest, ParserTextsOfOtherFacilitiesPassThrough) {
  auto bad_version = parse_manifest(
      Json::parse(R"({"version":"1.2","url":"https://a","signature":"s"})"), linux_x86_64());
  ASSERT_FALSE(bad_version);
  EXPECT_EQ(bad_version.error().text, semver::parse("1.2").error().text);

  auto bad_url = parse_manifest(
      Json::parse(R"({"version":"1.2.0","url":"no scheme here","signature":"s"})"), linux_x86_64());
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error().text, url::Url::parse("no scheme here").error().text);
}

TEST(ReleaseManifest, NotesDateAndTheWholeManifestAreKept) {
  auto manifest =
      Json::parse(R"({"version":"1.0.0","notes":"Fixes","pub_date":"2024-05-01T12:00:00Z",
      "url":"https://a/b","signature":"s","changelog":[{"v":"1.0.0"}]})");
  auto release = parse_manifest(manifest, linux_x86_64());
  ASSERT_TRUE(release) << release.error().text;
  EXPECT_EQ(release->notes, "Fixes");
  EXPECT_EQ(release->pub_date, "2024-05-01T12:00:00Z");
  EXPECT_EQ(release->raw_manifest, manifest);

  // A null notes is read as absent, the same as a missing pub_date.
  auto bare = parse_manifest(
      Json::parse(R"({"version":"1.0.0","notes":null,"url":"https://a","signature":"s"})"),
      linux_x86_64());
  ASSERT_TRUE(bare) << bare.error().text;
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);
}

TEST(Rfc3339, DatesAreCheckedForFormAndRange) {
  // Accepted forms include lowercase t and z, the leap day of 2024, fractional seconds, a leap
  // second of 60, and a space in place of T.
  const char* valid[] = {"2024-05-01T12:00:00Z",      "2024-05-01t12:00:00z",
                         "2024-02-29T00:00:00+02:00", "2024-05-01T12:00:00.123456-07:30",
                         "2016-12-31T23:59:60Z",      "2024-05-01 12:00:00Z"};
  // Refused, in order: a non-leap February 29, month 13, April 31, a date without a time, hour 24,
  // no offset, an empty fraction, an offset without a colon, trailing text, a two-digit year and
  // an empty string.
  const char* invalid[] = {"2023-02-29T00:00:00Z",
                           "2024-13-01T00:00:00Z",
                           "2024-04-31T00:00:00Z",
                           "2024-05-01",
                           "2024-05-01T24:00:00Z",
                           "2024-05-01T12:00:00",
                           "2024-05-01T12:00:00.Z",
                           "2024-05-01T12:00:00+0200",
                           "2024-05-01T12:00:00Zjunk",
                           "24-05-01T12:00:00Z",
                           ""};
  for (const char* text : valid) EXPECT_TRUE(check_rfc3339(text)) << text;
  for (const char* text : invalid) EXPECT_FALSE(check_rfc3339(text)) << text;
}

TEST(ContentLength, OnlyAPlainDecimalThatFitsGivesASize) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> size;
  };
  // A leading + is allowed. 18446744073709551615 is the largest uint64 and is accepted, while one
  // more overflows and gives no size. A minus sign, hex, an inner space, or a lone + is refused.
  const Case cases[] = {
      {"123", 123},
      {"+5", 5},
      {"0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.size) << c.value;
}

}  // namespace
}  // namespace velun::fw::updater_detail
