/*
 * Checks the embedded start page against its source file. The asset table must hold exactly one
 * Brotli page, at "/index.html". That page must be smaller than the file and decompress back to it
 * byte for byte. The file must have a fixed line count with bare line feeds, and must contain the
 * expected markup, hooks and styles. It must contain no HTML-writing sinks and nothing that loads
 * another resource. read_source_page reads the file named by the VELUN_START_PAGE_FILE macro, and
 * decompress drives the Brotli streaming decoder.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "config/app_context.hpp"

namespace velun {
namespace {

// Returns an empty string when the file cannot be opened, so each test asserts non-emptiness first
// and reports the path instead of a confusing mismatch.
std::string read_source_page() {
  std::string out;
  // Binary mode keeps any carriage return bytes, which the line-ending test looks for.
  std::FILE* in = std::fopen(VELUN_START_PAGE_FILE, "rb");
  if (!in) return out;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) out.append(buffer, got);
  std::fclose(in);
  return out;
}

std::string decompress(std::string_view bytes) {
  std::string out;
  auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t available_in = bytes.size();
  // Starting at NEEDS_MORE_OUTPUT makes the loop body run at least once; each pass gives the
  // decoder a fresh 4096-byte buffer.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[4096];
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // The bytes produced are the buffer size minus the space left: with 1000 bytes unused, 3096
    // are appended.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Any end other than SUCCESS, such as truncated input or a decode error, yields a marker text
  // that cannot match the source, so the equality check fails.
  return result == BROTLI_DECODER_RESULT_SUCCESS ? out : std::string("<corrupt stream>");
}

TEST(StartPage, TableHoldsTheCompressedPage) {
  const fw::AssetTable table = embedded_asset_table();
  ASSERT_EQ(table.brotli_pages.size(), 1u);
  EXPECT_EQ(table.brotli_pages[0].first, "/index.html");
  const std::string source = read_source_page();
  ASSERT_FALSE(source.empty()) << "cannot read " << VELUN_START_PAGE_FILE;
  EXPECT_LT(table.brotli_pages[0].second.size(), source.size());
  EXPECT_EQ(decompress(table.brotli_pages[0].second), source);
}

TEST(StartPage, HasFortyNineLinesEachEndingInALineFeed) {
  const std::string page = read_source_page();
  ASSERT_FALSE(page.empty());
  // 49 line feeds with the last byte a line feed means exactly 49 complete lines and no
  // unterminated tail.
  EXPECT_EQ(std::ranges::count(page, '\n'), 49);
  EXPECT_EQ(page.back(), '\n');
  EXPECT_EQ(page.find('\r'), std::string::npos);
}

TEST(StartPage, DefinesItsHooksAndShowsFailuresAsPlainText) {
  const std::string page = read_source_page();
  for (const char* needle :
       {"<html lang=\"en\">", "<meta charset=\"utf-8\">", "<title>velun</title>",
        "<main id=\"state\">Starting velun\u2026</main>",
        "window.velunStarting =", "window.velunFailed =", "velun could not start its server.",
        "\"Try again\"", "\"server_retry\"", "color: #6b7280;", "color: #b91c1c;",
        "white-space: pre-wrap;", "max-width: 40rem;", "color-scheme: light dark;"}) {
    // Each missing needle is reported by itself.
    EXPECT_NE(page.find(needle), std::string::npos) << needle;
  }
  // The bridge is reached through the framework's global object only when it exists.
  EXPECT_NE(page.find("window." + std::string(fw::kBridgeGlobal)), std::string::npos);
  // The failure message is set as text: no markup sink anywhere in the page.
  for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write"}) {
    EXPECT_EQ(page.find(sink), std::string::npos) << sink;
  }
  // Nothing else is loaded.
  for (const char* load : {"src=", "href=", "@import", "url(", "fetch("}) {
    EXPECT_EQ(page.find(load), std::string::npos) << load;
  }
}

}  // namespace
}  // namespace velun
