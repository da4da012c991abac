// The access checker and its glob patterns: pure functions, tested as tables.
#include <gtest/gtest.h>

#include "framework/acl.hpp"

namespace velun::fw {
namespace {

Glob glob(const char* pattern) { return Glob::compile(pattern).value(); }

CommandGrant grant(GrantContext context, std::vector<Glob> windows = {glob("*")},
                   std::vector<Glob> webviews = {}) {
  return CommandGrant{std::move(context), std::move(windows), std::move(webviews), {}};
}
RemoteOrigin remote(const char* pattern) { return RemoteOrigin::parse(pattern).value(); }

// The program's shape in small: server_retry for the start page alone, tab_view_show for the
// start page and plain-HTTP pages of 127.0.0.1 and localhost at any port; plus a command limited
// by labels and one denied to one origin.
AccessChecker small_policy() {
  AccessPolicy policy;
  policy.allowed["server_retry"] = {grant(LocalOrigin{})};
  policy.allowed["tab_view_show"] = {grant(LocalOrigin{}), grant(remote("http://127.0.0.1:*/*")),
                                     grant(remote("http://localhost:*/*"))};
  policy.allowed["labelled"] = {grant(LocalOrigin{}, {glob("window-*")}, {glob("tab-?")})};
  policy.allowed["half_denied"] = {grant(remote("http://localhost:*/*"))};
  policy.denied["half_denied"] = {grant(remote("http://localhost:9999/*"))};
  return AccessChecker(std::move(policy));
}

TEST(AccessChecker, JudgesByOriginCommandAndLabels) {
  const CallOrigin local{true, {}};
  auto page = [](const char* address) { return CallOrigin{false, address}; };
  struct Case {
    const char* name;
    const char* command;
    const char* window;
    const char* webview;
    CallOrigin origin;
    bool granted;
  };
  const Case cases[] = {
      {"start page, own command", "tab_view_show", "window-1", "window-1", local, true},
      {"start page, server_retry", "server_retry", "update", "update", local, true},
      {"127.0.0.1 any port and path", "tab_view_show", "window-1", "window-1-tab-1",
       page("http://127.0.0.1:4321/d/abc"), true},
      {"localhost at 8080", "tab_view_show", "window-1", "window-1", page("http://localhost:8080/"),
       true},
      {"localhost default port", "tab_view_show", "window-1", "window-1", page("http://localhost/"),
       true},
      {"server page, server_retry", "server_retry", "window-1", "window-1",
       page("http://127.0.0.1:4321/d/abc"), false},
      {"https refused", "tab_view_show", "window-1", "window-1", page("https://127.0.0.1:4321/"),
       false},
      {"LAN host refused", "tab_view_show", "window-1", "window-1", page("http://192.168.1.5/"),
       false},
      {"look-alike host refused", "tab_view_show", "window-1", "window-1",
       page("http://127.0.0.1.example.com/"), false},
      {"user info does not fool it", "tab_view_show", "window-1", "window-1",
       page("http://localhost@evil.example/"), false},
      {"file refused", "tab_view_show", "window-1", "window-1", page("file:///tmp/x.html"), false},
      {"unknown command", "event_listen", "window-1", "window-1", local, false},
      {"case counts", "Tab_view_show", "window-1", "window-1", local, false},
      {"trailing blank counts", "tab_view_show ", "window-1", "window-1", local, false},
      {"web-view pattern first", "labelled", "other", "tab-1", local, true},
      {"else window pattern", "labelled", "window-2", "tab-10", local, true},
      {"neither label", "labelled", "other", "tab-10", local, false},
      {"remote call, local grant", "labelled", "window-2", "tab-1", page("http://localhost:1/"),
       false},
      {"denied origin", "half_denied", "window-1", "window-1", page("http://localhost:9999/x"),
       false},
      {"other port not denied", "half_denied", "window-1", "window-1",
       page("http://localhost:9998/x"), true},
  };
  AccessChecker checker = small_policy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto grants = checker.check(c.command, c.window, c.webview, c.origin);
    EXPECT_EQ(grants.has_value(), c.granted);
    if (grants) {
      EXPECT_FALSE(grants->empty());
    }
  }
}

TEST(AccessChecker, KeepsOnlyTheGrantsThatMatch) {
  AccessChecker checker = small_policy();
  auto grants =
      checker.check("tab_view_show", "w", "w", CallOrigin{false, "http://localhost:3000/"});
  ASSERT_TRUE(grants);
  ASSERT_EQ(grants->size(), 1U);
  EXPECT_EQ(std::get<RemoteOrigin>((*grants)[0]->context).pattern.text(), "http://localhost:*/*");
}

// A call carries its page's origin, never its path: a grant narrowed by anything but scheme, host
// and port would never match (or, written as "/", match every page), so it is refused when the
// policy is built.
TEST(RemoteOrigin, OnlyPatternsThatNameAnOriginMakeAGrant) {
  struct Case {
    const char* pattern;
    bool accepted;
  };
  const Case cases[] = {
      {"http://127.0.0.1:*/*", true},          {"http://localhost:*/*", true},
      {"http://localhost:8080/*", true},       {"http://*.example:*/*", true},
      {"http://127.0.0.1:*/app/*", false},     {"http://127.0.0.1:*/", false},
      {"http://127.0.0.1:*/:page", false},     {"http://127.0.0.1:*/*?", false},
      {"http://127.0.0.1:*/*?debug=1", false}, {"http://127.0.0.1:*/*#top", false},
      {"http://me@127.0.0.1:*/*", false},      {"http://me:secret@127.0.0.1:*/*", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto parsed = RemoteOrigin::parse(c.pattern);
    EXPECT_EQ(parsed.has_value(), c.accepted);
    if (!parsed) {
      EXPECT_EQ(parsed.error().text,
                std::string("origin pattern ") + c.pattern +
                    ": names more than an origin (scheme, host and port), but calls are judged by "
                    "their page's origin alone; write the path as *");
    }
  }
  // Why the refusal matters: the same pattern, taken as it stands, matches none of its own pages
  // once the call is reduced to its origin.
  auto app_pages = url::UrlPattern::parse("http://127.0.0.1:*/app/*").value();
  EXPECT_TRUE(app_pages.test("http://127.0.0.1:4321/app/x"));
  EXPECT_FALSE(app_pages.test("http://127.0.0.1:4321"));
  EXPECT_FALSE(RemoteOrigin::parse("http://127.0.0.1:*/(").has_value());
}

TEST(Glob, Matches) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"*", "", true},
      {"*", "window-1", true},
      {"window-*", "window-1", true},
      {"window-*", "window-", true},
      {"window-*", "update", false},
      {"*-tab-*", "window-1-tab-3", true},
      {"*-tab-*", "window-1", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"a**", "a", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"tab-?", "tab-1", true},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]", "d", true},
      {"[!a-c]", "a", false},
      {"[]]", "]", true},
      {"[", "[", true},
      {"[ab", "[ab", true},
      {"exact", "exact", true},
      {"exact", "Exact", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(glob(c.pattern).matches(c.text), c.matches);
  }
}

}  // namespace
}  // namespace velun::fw
