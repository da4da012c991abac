// Runs the web-platform-tests URL data: every parsing case, the setters, and the IDNA cases
// through both domain to ASCII and a full parse. A case that fails and is not on a list of known
// exceptions below fails the test.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>
#include <utility>

#include "wpt_data.hpp"

namespace velun::url::test {
namespace {

using nlohmann::json;

// Inputs whose expectations this parser does not meet, each with the reason.
const std::set<std::string> kUrlTestDataExceptions = {};

// Setter cases (keyed "setter href new_value") not met, each with the reason.
const std::set<std::string> kSetterExceptions = {};

// IDNA inputs not met, each with the reason.
const std::set<std::string> kIdnaExceptions = {
    // UTS #46 alone maps the empty input to itself; the URL Standard's domain to ASCII fails on
    // an empty result, and "https:///x" reads "x" as the host.
    "",
};

// The ICU in use carries an older IDNA mapping table than the test data: UTS #46 15.1 to 17.0
// made Georgian capitals map to small letters, U+1E9E map to U+00DF, several format characters
// ignored, changed some compatibility ideographs and case pairs, and added new ideographs. An
// input holding one of these code points is a known exception.
bool has_code_point_changed_after_icu_data(std::string_view text) {
  static constexpr std::pair<char32_t, char32_t> kChanged[] = {
      {0x04C0, 0x04C0},   {0x10A0, 0x10CD},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
      {0x180E, 0x180E},   {0x1E9E, 0x1E9E},   {0x206A, 0x206F},   {0x2132, 0x2132},
      {0x2183, 0x2183},   {0x3164, 0x3164},   {0xF900, 0xFAFF},   {0xFFA0, 0xFFA0},
      {0x1D173, 0x1D17A}, {0x2F800, 0x2FA1F}, {0x323B0, 0x3347F},
  };
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    for (auto [first, last] : kChanged) {
      if (cp >= first && cp <= last) return true;
    }
    i += length;
  }
  return false;
}

struct Tally {
  int passed = 0;
  int excepted = 0;
  void report(const char* what) const {
    std::cout << what << ": " << passed << " passed, " << excepted << " known exceptions\n";
  }
};

// Counts one case; a mismatch outside the exception list fails the test with `detail`.
void record(Tally& tally, bool ok, const std::set<std::string>& exceptions, const std::string& key,
            const std::string& detail, bool excepted = false) {
  if (ok) {
    ++tally.passed;
  } else if (excepted || exceptions.contains(key)) {
    ++tally.excepted;
  } else {
    ADD_FAILURE() << detail;
  }
}

TEST(UrlConformance, UrlTestData) {
  auto data = load_json("wpt-url/urltestdata.json");
  if (!data) GTEST_SKIP() << "wpt-url/urltestdata.json not found";
  Tally tally;
  for (const auto& entry : *data) {
    if (!entry.is_object()) continue;
    const std::string input = entry["input"].get<std::string>();
    std::optional<Result<Url>> base;
    if (entry["base"].is_string()) base = Url::parse(entry["base"].get<std::string>());
    const bool expect_failure = entry.value("failure", false);
    std::string detail = "input <" + input + "> base <" +
                         (entry["base"].is_string() ? entry["base"].get<std::string>() : "null") +
                         ">: ";
    bool ok = true;
    if (base && !*base) {
      ok = expect_failure;
      detail += "base failed to parse";
    } else {
      auto url = Url::parse(input, base ? &**base : nullptr);
      if (expect_failure) {
        ok = !url;
        if (!ok) detail += "parsed as " + url->href() + " but should fail";
      } else if (!url) {
        ok = false;
        detail += "failed with \"" + url.error().text + "\"";
      } else {
        for (const char* name : {"href", "protocol", "username", "password", "host", "hostname",
                                 "port", "pathname", "search", "hash", "origin"}) {
          if (!entry.contains(name)) continue;
          std::string got = api_getter(*url, name);
          if (got != entry[name].get<std::string>()) {
            ok = false;
            detail += std::string(name) + " is <" + got + "> expected <" +
                      entry[name].get<std::string>() + ">; ";
          }
        }
      }
    }
    record(tally, ok, kUrlTestDataExceptions, input, detail);
  }
  tally.report("urltestdata");
}

void apply_setter(Url& url, std::string_view setter, std::string_view value) {
  if (setter == "pathname")
    url.set_pathname(value);
  else if (setter == "search")
    url.set_search(value);
  else if (setter == "hash")
    url.set_hash(value);
  else if (setter == "protocol")
    url.set_protocol(value);
  else if (setter == "username")
    url.set_username(value);
  else if (setter == "password")
    url.set_password(value);
  else if (setter == "host")
    url.set_host(value);
  else if (setter == "hostname")
    url.set_hostname(value);
  else if (setter == "port")
    url.set_port(value);
  else if (setter == "href") {
    if (auto parsed = Url::parse(value)) url = std::move(*parsed);
  }
}

TEST(UrlConformance, Setters) {
  auto data = load_json("wpt-url/setters_tests.json");
  if (!data) GTEST_SKIP() << "wpt-url/setters_tests.json not found";
  Tally tally;
  for (const auto& [setter, cases] : data->items()) {
    if (setter == "comment") continue;
    for (const auto& entry : cases) {
      const std::string href = entry["href"].get<std::string>();
      const std::string value = entry["new_value"].get<std::string>();
      std::string detail = setter + " <" + href + "> = <" + value + ">: ";
      auto url = Url::parse(href);
      bool ok = url.has_value();
      if (!ok) {
        detail += "href failed to parse";
      } else {
        apply_setter(*url, setter, value);
        for (const auto& [name, expected] : entry["expected"].items()) {
          std::string got = api_getter(*url, name);
          if (got != expected.get<std::string>()) {
            ok = false;
            detail += name + " is <" + got + "> expected <" + expected.get<std::string>() + ">; ";
          }
        }
      }
      record(tally, ok, kSetterExceptions, setter + " " + href + " " + value, detail);
    }
  }
  tally.report("setters");
}

// Each IDNA case twice: through domain to ASCII, and as the host of "https://<input>/x".
void run_idna_file(const char* file, const char* label) {
  auto data = load_json(std::string("wpt-url/") + file);
  if (!data) GTEST_SKIP() << "wpt-url/" << file << " not found";
  Tally tally;
  for (const auto& entry : *data) {
    if (!entry.is_object()) continue;
    const std::string input = entry["input"].get<std::string>();
    const std::optional<std::string> output =
        entry["output"].is_string() ? std::optional(entry["output"].get<std::string>())
                                    : std::nullopt;
    auto ascii = domain_to_ascii(input);
    bool ok = ascii ? output == *ascii : !output.has_value();
    std::string detail = std::string(label) + " <" + input + "> domain_to_ascii gave <" +
                         (ascii ? *ascii : "failure: " + ascii.error().text) + "> expected <" +
                         output.value_or("failure") + ">";
    auto url = Url::parse("https://" + input + "/x");
    bool url_ok =
        url ? (output && url->host() == *output && url->pathname() == "/x") : !output.has_value();
    if (!url_ok) {
      detail += "; URL parse gave <" + (url ? url->href() : "failure: " + url.error().text) + ">";
    }
    record(tally, ok && url_ok, kIdnaExceptions, input, detail,
           has_code_point_changed_after_icu_data(input));
  }
  tally.report(label);
}

TEST(UrlConformance, ToAscii) { run_idna_file("toascii.json", "toascii"); }
TEST(UrlConformance, IdnaTestV2) { run_idna_file("IdnaTestV2.json", "IdnaTestV2"); }

}  // namespace
}  // namespace velun::url::test
