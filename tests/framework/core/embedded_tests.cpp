// The embedded-page service: Brotli pages and the path fallbacks.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "framework/embedded.hpp"

namespace velun::fw {
namespace {

// Compresses at quality 5 with the default window in text mode into a buffer sized by
// BrotliEncoderMaxCompressedSize, so the encoder never runs out of room; on return, size holds the
// bytes actually written.
std::string compress(const std::string& page) {
  std::string out(BrotliEncoderMaxCompressedSize(page.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, page.size(),
                                    reinterpret_cast<const std::uint8_t*>(page.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  // Shrinks the buffer from the worst-case bound to the real compressed length, so no trailing
  // zero bytes reach the decoder.
  out.resize(size);
  return out;
}

class EmbeddedPages : public ::testing::Test {
 protected:
  EmbeddedPages()
      : m_index(compress("<p>start</p>\n")),
        m_about(compress("<p>about</p>\n")),
        m_docs(compress("<p>docs</p>\n")),
        m_spaced(compress("<p>spaced</p>\n")),
        assets(AssetTable{{{"/index.html", m_index},
                           {"/about.html", m_about},
                           {"/docs/index.html", m_docs},
                           {"/a b.html", m_spaced}}}) {}

  // These strings are declared before assets, so they are built first and already hold compressed
  // bytes when the table is built in the initializer list.
  std::string m_index, m_about, m_docs, m_spaced;

 public:
  EmbeddedAssets assets;
};

TEST_F(EmbeddedPages, ServesByPathWithFallbacks) {
  struct Case {
    const char* request;
    const char* page;
  };
  // The cases below test the fallbacks. A missing ".html" is added ("/about"), and a bare folder
  // gets "/index.html" ("/docs"). "/docs/" with its trailing slash still gets the start page.
  // Percent escapes are decoded ("%61" is "a", "%20" is a space). Anything unknown, malformed,
  // carrying a query, or climbing with ".." gets the start page.
  const Case cases[] = {
      {"", "<p>start</p>\n"},
      {"/", "<p>start</p>\n"},
      {"index.html", "<p>start</p>\n"},
      {"/index.html", "<p>start</p>\n"},
      {"/about.html", "<p>about</p>\n"},
      {"/about", "<p>about</p>\n"},
      {"/docs", "<p>docs</p>\n"},
      {"/docs/", "<p>start</p>\n"},
      {"/a%20b.html", "<p>spaced</p>\n"},
      {"/a%20b", "<p>spaced</p>\n"},
      {"/%61bout", "<p>about</p>\n"},
      {"/missing", "<p>start</p>\n"},
      {"/d/abc?x=1", "<p>start</p>\n"},
      {"/bad%zzescape", "<p>start</p>\n"},
      {"/trailing%", "<p>start</p>\n"},
      {"/../../etc/passwd", "<p>start</p>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(assets.serve(c.request), c.page);
  }
}

// With no usable index to fall back on, serving gives nothing rather than an empty page, whether
// the stored bytes fail to decompress or the table is empty.
TEST(Embedded, ACorruptOrMissingIndexServesNothing) {
  std::string corrupt = "not brotli at all";
  EXPECT_EQ(EmbeddedAssets(AssetTable{{{"/index.html", corrupt}}}).serve("/"), std::nullopt);
  EXPECT_EQ(EmbeddedAssets(AssetTable{}).serve("/"), std::nullopt);
}

TEST(Embedded, ALargePageDecompressesWhole) {
  std::string page;
  // 20000 list lines make a page of several hundred kilobytes. It must come back byte for byte,
  // not cut at some buffer size.
  for (int i = 0; i < 20000; ++i) page += "<li>line " + std::to_string(i) + "</li>\n";
  std::string packed = compress(page);
  EXPECT_EQ(EmbeddedAssets(AssetTable{{{"/index.html", packed}}}).serve("/"), page);
}

TEST(Embedded, Url) {
  // An empty path still yields the root address with its slash.
  EXPECT_EQ(embedded_url("index.html"), "app://localhost/index.html");
  EXPECT_EQ(embedded_url(""), "app://localhost/");
}

}  // namespace
}  // namespace velun::fw
