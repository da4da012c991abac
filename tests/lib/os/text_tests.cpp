/*
 * Checks the UTF-8 helpers: validity, lossy conversion, which puts a replacement sequence where
 * input is not UTF-8, and trimming of Unicode white space. Each table row names its case and
 * gtest's SCOPED_TRACE adds that name to any failure.
 */
#include "os/text.hpp"

#include <gtest/gtest.h>

namespace velun::os {
namespace {

// The bytes utf8_lossy writes for each invalid piece of input.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Utf8Case {
  const char* name;
  std::string_view input;
  bool valid;
  std::string lossy;
};

// Per the cases, a lead byte cut short by the next byte or the end gives one replacement with its
// continuation bytes, as in "truncated three-byte is one subpart", while overlong, surrogate and
// above-range sequences give one per byte, because their second byte already rules them out.
TEST(Utf8, ValidityAndLossyConversion) {
  const std::string r{kReplacement};
  const Utf8Case cases[] = {
      {"empty", "", true, ""},
      {"ascii", "hello", true, "hello"},
      {"nul byte", std::string_view("a\0b", 3), true, std::string("a\0b", 3)},
      {"two-byte", "\xC3\xA9", true, "\xC3\xA9"},
      {"three-byte", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
      {"four-byte", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"largest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"last before surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
      {"first after surrogates", "\xEE\x80\x80", true, "\xEE\x80\x80"},
      {"lone continuation",
       "a\x80"
       "b",
       false, "a" + r + "b"},
      {"two continuations", "\x80\x80", false, r + r},
      {"overlong two-byte", "\xC0\xAF", false, r + r},
      {"overlong three-byte", "\xE0\x80\xAF", false, r + r + r},
      {"overlong four-byte", "\xF0\x80\x80\xAF", false, r + r + r + r},
      {"surrogate", "\xED\xA0\x80", false, r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, r + r + r + r},
      {"F5 lead", "\xF5\x80", false, r + r},
      {"FF byte", "\xFF", false, r},
      {"truncated three-byte is one subpart",
       "\xE2\x82"
       "a",
       false, r + "a"},
      {"truncated four-byte is one subpart",
       "\xF0\x9F\x98"
       "a",
       false, r + "a"},
      {"truncated at the end", "a\xF0\x9F\x98", false, "a" + r},
      {"lead then ascii",
       "\xC3"
       "A",
       false, r + "A"},
      // The WHATWG decoder's example: each maximal subpart gives one replacement.
      {"mixed subparts", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both functions run on the same rows, so in every valid row the lossy result equals the
    // input.
    EXPECT_EQ(is_valid_utf8(c.input), c.valid);
    EXPECT_EQ(utf8_lossy(c.input), c.lossy);
  }
}

// Only white space at the ends goes, multi-byte kinds included; a zero width space, or an invalid
// byte at either end, stops the trimming, so in the last case the inner spaces stay.
TEST(TrimUnicodeSpace, RemovesWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* name;
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"only spaces", " \t\r\n", ""},
      {"ascii", "  a b \n", "a b"},
      {"no-break space", "\xC2\xA0x\xC2\xA0", "x"},
      {"next line", "\xC2\x85x", "x"},
      {"ideographic space", "\xE3\x80\x80x\xE3\x80\x80", "x"},
      {"en quad to hair space", "\xE2\x80\x80\xE2\x80\x8Ax", "x"},
      {"line and paragraph separators", "x\xE2\x80\xA8\xE2\x80\xA9", "x"},
      {"narrow and medium spaces", "\xE2\x80\xAF\xE2\x81\x9Fx", "x"},
      {"ogham space mark", "\xE1\x9A\x80x", "x"},
      {"inner space kept",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"zero width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"invalid bytes are not white space", "\xFF x \xC2", "\xFF x \xC2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_unicode_space(c.input), c.expected);
  }
}

}  // namespace
}  // namespace velun::os
