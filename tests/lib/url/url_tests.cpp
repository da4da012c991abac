// Error texts, origins and the setters used to rebase an address onto another origin.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url/url.hpp"

namespace velun::url {
namespace {

// One failing parse: the input, an optional base address parsed first, and the exact error text
// expected.
struct ErrorCase {
  const char* input;
  const char* base;  // null for none
  const char* text;
};

TEST(UrlErrors, EachFailureCarriesItsText) {
  const ErrorCase cases[] = {
      {"/x", nullptr, "relative URL without a base"},
      {"x", "mailto:someone", "relative URL with a cannot-be-a-base base"},
      {"http://", nullptr, "empty host"},
      {"http://user@/x", nullptr, "empty host"},
      {"http://:80/", nullptr, "empty host"},
      {"http://a:99999", nullptr, "invalid port number"},
      {"http://a:8x/", nullptr, "invalid port number"},
      {"http://a b/", nullptr, "invalid domain character"},
      {"http://a%3Cb/", nullptr, "invalid domain character"},
      {"foo://a<b/", nullptr, "invalid domain character"},
      {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"http://0x100000000/", nullptr, "invalid IPv4 address"},
      {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"http://[::1/", nullptr, "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
      {"http://xn--a.\xC3\x9F/", nullptr, "invalid international domain name"},
      {"http://\xE2\x80\x8D.example/", nullptr, "invalid international domain name"},
  };
  for (const auto& c : cases) {
    std::optional<Url> base;
    // The base is dereferenced without a check, so every base in the table must parse. It lives in
    // `base` for the whole iteration, so the pointer taken on the next line stays valid during the
    // parse.
    if (c.base != nullptr) base = *Url::parse(c.base);
    auto url = Url::parse(c.input, base ? &*base : nullptr);
    // GoogleTest builds the streamed message only when the assertion fails, which means the parse
    // succeeded, so `url->href()` reads a value that exists.
    ASSERT_FALSE(url) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error().text, c.text) << c.input;
  }
}

// Bad UTF-8 does not fail the parse. Each ill-formed sequence becomes U+FFFD, written as
// %EF%BF%BD. In the path, the lone 0xFF and the truncated 0xC3 each give one, so two appear. The
// cut-off 0xE2 0x82 in the query gives one, and the stray continuation byte 0x80 in the fragment
// gives one.
TEST(UrlErrors, IllFormedUtf8IsReplacedNotRejected) {
  auto url = Url::parse("http://h/\xFF\xC3?q=\xE2\x82#\x80");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://h/%EF%BF%BD%EF%BF%BD?q=%EF%BF%BD#%EF%BF%BD");
}

struct OriginCase {
  const char* input;
  const char* serialized;
};

// A tuple origin lowercases the host and drops a port equal to the scheme's default, so 443
// vanishes for https and 80 for ws, while ftp keeps 2121. A blob URL takes the origin of its inner
// URL when that is http or https; every other inner URL in these rows gives "null".
TEST(UrlOrigin, SerializesTupleAndOpaqueOrigins) {
  const OriginCase cases[] = {
      {"http://127.0.0.1:4321/d/abc?x=1#top", "http://127.0.0.1:4321"},
      {"https://Example.COM:443/", "https://example.com"},
      {"ws://h:80/", "ws://h"},
      {"ftp://h:2121/", "ftp://h:2121"},
      {"blob:https://example.com:8443/uuid", "https://example.com:8443"},
      {"blob:http://127.0.0.1:4321/x", "http://127.0.0.1:4321"},
      {"blob:ftp://h/x", "null"},
      {"blob:file:///x", "null"},
      {"blob:blob:https://example.com/x", "null"},
      {"blob:not a url", "null"},
      {"file:///etc/hosts", "null"},
      {"app://localhost/index.html", "null"},
      {"data:text/plain,x", "null"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->origin().serialize(), c.serialized) << c.input;
  }
}

TEST(UrlOrigin, TupleCarriesTheDefaultPort) {
  // The tuple stores port 443 even though the serialized form leaves it out.
  auto origin = Url::parse("https://example.com/")->origin();
  EXPECT_FALSE(origin.opaque);
  EXPECT_EQ(origin.scheme, "https");
  EXPECT_EQ(origin.host, "example.com");
  EXPECT_EQ(origin.port, 443);
  EXPECT_EQ(Url::parse("http://[::1]:8080/")->origin().port, 8080);
}

TEST(UrlOrigin, SameOrigin) {
  // Dereferences the parse result without a check, so every address in this test must parse.
  auto url = [](const char* text) { return *Url::parse(text); };
  EXPECT_TRUE(same_origin(url("http://a/"), url("http://a:80/x?y")));
  EXPECT_TRUE(same_origin(url("blob:https://a/uuid"), url("https://a/")));
  EXPECT_FALSE(same_origin(url("http://a/"), url("https://a/")));
  EXPECT_FALSE(same_origin(url("http://a/"), url("http://a:81/")));
  EXPECT_FALSE(same_origin(url("http://a/"), url("http://b/")));
  // Opaque origins equal nothing, not even the origin of the same address.
  EXPECT_FALSE(same_origin(url("app://localhost/"), url("app://localhost/")));
  EXPECT_FALSE(same_origin(url("file:///x"), url("file:///x")));
  const Origin opaque;
  // A default-constructed Origin is opaque and compares unequal even to itself, so `==` is more
  // than a field-by-field comparison.
  EXPECT_FALSE(opaque == opaque);
}

TEST(UrlOrigin, DefaultPorts) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  // Schemes without a default port give nullopt rather than a number.
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("app"), std::nullopt);
}

// Rebasing: the page address of a carried page is moved onto the server's origin by copying its
// path, query and fragment onto a copy of the server's base address.
Url rebase(const Url& base, const Url& page) {
  // The copy keeps the base's scheme, userinfo, host and port. Only the three components set below
  // come from the page.
  Url out = base;
  out.set_pathname(page.pathname());
  out.set_query(page.query());
  // This is set even when the page has no fragment. Passing nullopt removes the base's own, so
  // "old?q#f" under index.html ends with no query and no fragment.
  out.set_fragment(page.fragment());
  return out;
}

struct RebaseCase {
  const char* base;
  const char* page;
  const char* expected;
};

TEST(UrlRebase, CopiesPathQueryAndFragment) {
  const RebaseCase cases[] = {
      {"http://127.0.0.1:4321/", "app://localhost/d/abc?x=1#top",
       "http://127.0.0.1:4321/d/abc?x=1#top"},
      {"http://u:p@127.0.0.1:4321/old?q#f", "app://localhost/index.html",
       "http://u:p@127.0.0.1:4321/index.html"},
      // An empty query or fragment is kept as empty, not dropped.
      {"http://h/", "app://localhost/a?#", "http://h/a?#"},
      // Already encoded text is copied as it stands, never encoded twice.
      {"http://h/", "app://localhost/a%20b?x=%41&y=%zz#%20", "http://h/a%20b?x=%41&y=%zz#%20"},
      // A quote is encoded in the query of a special URL only.
      {"http://h/", "app://localhost/?it's", "http://h/?it%27s"},
      {"app://localhost/", "http://h/p?it%27s#x", "app://localhost/p?it%27s#x"},
  };
  for (const auto& c : cases) {
    Url out = rebase(*Url::parse(c.base), *Url::parse(c.page));
    EXPECT_EQ(out.href(), c.expected) << c.base << " + " << c.page;
    // The offsets stay consistent with the text after every change.
    auto reparsed = Url::parse(out.href());
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(reparsed->username(), out.username());
    EXPECT_EQ(reparsed->password(), out.password());
    EXPECT_EQ(reparsed->host(), out.host());
    EXPECT_EQ(reparsed->port(), out.port());
    EXPECT_EQ(reparsed->pathname(), out.pathname());
    EXPECT_EQ(reparsed->query(), out.query());
    EXPECT_EQ(reparsed->fragment(), out.fragment());
  }
}

TEST(UrlRebase, NoneRemovesAndValuesAreEncoded) {
  Url url = *Url::parse("http://h/p?old#frag");
  // Passing nullopt removes the query together with its "?" while keeping the fragment.
  url.set_query(std::nullopt);
  EXPECT_EQ(url.href(), "http://h/p#frag");
  url.set_fragment(std::nullopt);
  EXPECT_EQ(url.href(), "http://h/p");
  // "#" in a copied query must not start a fragment.
  url.set_query("a b#c");
  EXPECT_EQ(url.href(), "http://h/p?a%20b%23c");
  url.set_fragment("x y");
  EXPECT_EQ(url.href(), "http://h/p?a%20b%23c#x%20y");
  // The API setters drop one leading delimiter and remove the component when given "".
  url.set_search("??z");
  url.set_hash("##w");
  EXPECT_EQ(url.href(), "http://h/p??z##w");
  url.set_search("");
  url.set_hash("");
  EXPECT_EQ(url.href(), "http://h/p");
}

TEST(UrlRebase, PathnameSetterNormalizesAndLeavesOpaquePaths) {
  Url url = *Url::parse("http://h/x?q");
  // Dot segments are resolved, and a leading "/" is added, so "a/./b/../c" becomes "/a/c". The "?"
  // and "#" are encoded as %3F and %23, so they stay in the path and the existing query "?q"
  // survives.
  url.set_pathname("a/./b/../c?d#e");
  EXPECT_EQ(url.href(), "http://h/a/c%3Fd%23e?q");
  Url mail = *Url::parse("mailto:someone@example.com");
  // A URL with an opaque path, such as mailto:, ignores the pathname setter and keeps its text.
  mail.set_pathname("/other");
  EXPECT_EQ(mail.href(), "mailto:someone@example.com");
}

TEST(UrlParse, ComponentsOfTypicalAddresses) {
  auto url = Url::parse("http://127.0.0.1:4321/d/abc?x=1#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "http");
  EXPECT_EQ(url->host(), "127.0.0.1");
  EXPECT_EQ(url->port(), 4321);
  EXPECT_EQ(url->pathname(), "/d/abc");
  EXPECT_EQ(url->query(), "x=1");
  EXPECT_EQ(url->fragment(), "top");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());

  // Relative to "/d/abc", the directory is "/d/", and ".." climbs to "/", giving "/e". The query
  // and fragment come from the relative text, not from the base.
  auto relative = Url::parse("../e?y#z", &*url);
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->href(), "http://127.0.0.1:4321/e?y#z");

  auto opaque = Url::parse("mailto:a@b");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->host(), std::nullopt);
  EXPECT_EQ(opaque->query(), std::nullopt);
}

TEST(UrlDomainToAscii, StrictModeChecksLengthsAndStd3) {
  EXPECT_EQ(domain_to_ascii("B\xC3\xBC"
                            "cher.de")
                .value(),
            "xn--bcher-kva.de");
  EXPECT_TRUE(domain_to_ascii("a_b.example"));
  // With strict mode on (the second argument), STD3 rules reject the underscore that the lax
  // default accepts.
  EXPECT_FALSE(domain_to_ascii("a_b.example", true));
  // A 64-character label exceeds the 63 limit that only strict mode enforces; the next line shows
  // the lax default accepting it.
  EXPECT_FALSE(domain_to_ascii(std::string(64, 'a') + ".example", true));
  EXPECT_TRUE(domain_to_ascii(std::string(64, 'a') + ".example"));
  // The space fails in either mode and carries the same error text as the parser.
  EXPECT_EQ(domain_to_ascii("a b").error().text, "invalid domain character");
}

}  // namespace
}  // namespace velun::url
