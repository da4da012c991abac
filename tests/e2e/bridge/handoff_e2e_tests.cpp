// Pages of another site try to make the desktop act, in velun itself under Xvfb: every way a
// page can hand an address to the system without the user, a flood, file: and inline addresses,
// and a server page framed by the other site. The user's own clicks still reach the system.
#include "handoff_fixture.hpp"

namespace velun::e2e {
namespace {

// Each way a page can ask for an address of another scheme; each reports "issued" once asked.
struct Way {
  const char* name;
  const char* script;
  const char* head = "";
};
void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

const Way kWays[] = {
    {"location", "location.href = 'mailto:location@example.com'; report({event: 'issued'});"},
    {"replace", "location.replace('mailto:replace@example.com'); report({event: 'issued'});"},
    {"script-click",
     "const a = document.createElement('a'); a.href = 'mailto:click@example.com';"
     " document.body.appendChild(a); a.click(); report({event: 'issued'});"},
    {"form",
     "const f = document.createElement('form'); f.action = 'mailto:form@example.com';"
     " f.method = 'post'; document.body.appendChild(f); f.submit(); report({event: 'issued'});"},
    {"iframe-src",
     "const f = document.createElement('iframe'); f.src = 'ssh://iframe.example.com/';"
     " document.body.appendChild(f); report({event: 'issued'});"},
    {"window-open",
     "for (const u of ['mailto:open@example.com', 'file:///etc/passwd',"
     " 'data:text/html,<script>alert(1)<\\/script>', 'javascript:alert(1)',"
     " 'ssh://-oProxyCommand=touch%20x/', 'https://example.com/'])"
     " { try { window.open(u); } catch (e) {} }"
     " report({event: 'issued'});"},
    // The refresh is due as the page finishes loading; the report follows it.
    {"meta-refresh",
     "addEventListener('load', function () { setTimeout(function () {"
     " report({event: 'issued'}); }, 0); });",
     "<meta http-equiv=\"refresh\" content=\"0;url=mailto:refresh@example.com\">"},
    // The site notes the redirect when it sends it.
    {"redirect",
     "location.href = '/redirect?to=' + encodeURIComponent('mailto:redirect@example.com');"},
};

class WayE2eTest : public HandOffE2eTest, public ::testing::WithParamInterface<Way> {};

TEST_P(WayE2eTest, HandsNothingOverWithoutTheUser) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  const Way& way = GetParam();
  const std::string address =
      site().page(std::string(way.name) + ".html", hostile_page(way.script, way.head));
  // The sign that the page has asked: its report, or the site sending the redirect.
  const std::string sign = std::string(way.name) == "redirect" ? "redirect" : "issued";
  // As the other site's own page, and as its frame inside a server page.
  for (const bool framed : {false, true}) {
    SCOPED_TRACE(framed ? "framed" : "at the top");
    const auto before = site().events(sign).size();
    const auto window =
        framed ? open_through_control(velun(), base + "/test/frame?src=" + query_value(address))
               : show(base, address);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(wait_for([&] { return site().events(sign).size() == before + 1; }, 60s));
  }
  EXPECT_EQ(after_a_users_click(base), std::vector<std::string>{"mailto:mark-1@example.com"});
  EXPECT_NE(os::read_file(os::join_path(work(), "velun.log"))
                .value_or("")
                .find("the user did not ask for it"),
            std::string::npos);
  EXPECT_TRUE(velun().running());
}

INSTANTIATE_TEST_SUITE_P(Ways, WayE2eTest, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<Way>& row) {
                           std::string name = row.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST_F(HandOffE2eTest, TheUsersClicksOnServerLinksReachTheSystemOnceEach) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  const std::string other = site().base() + "/p/elsewhere.html";
  const auto window =
      open_through_control(velun(), base + "/test/link?target=_blank&href=" + query_value(other));
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_for([&] { return !loads_of("/test/link").empty(); }, 30s));
  click(window);
  // The mailto: click of after_a_users_click comes after it.
  EXPECT_EQ(after_a_users_click(base),
            (std::vector<std::string>{other, "mailto:mark-1@example.com"}));
  EXPECT_EQ(window_name(window), "Link") << "the page stayed";
}

TEST_F(HandOffE2eTest, LocalFilesAndInlineAddressesNeverReachTheSystem) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  // The other site's file: link, clicked for real.
  const std::string link = site().page(
      "file-link.html",
      "<!doctype html><html><head><title>hostile</title><style>a{position:fixed;inset:0}</style>"
      "</head><body><a href=\"file:///etc/hostname\">x</a><script>document.querySelector('a')"
      ".addEventListener('click', function () { fetch('/report', {method: 'POST', body:"
      " JSON.stringify({event: 'clicked'})}); });</script></body></html>");
  for (const bool framed : {false, true}) {
    SCOPED_TRACE(framed ? "framed" : "at the top");
    const auto before = site().events("clicked").size();
    const auto places = details("frame-place").size();
    const auto window =
        framed ? open_through_control(velun(), base + "/test/frame?src=" + query_value(link))
               : show(base, link);
    ASSERT_FALSE(window.empty());
    // The link fills its page; the frame is where the server page says it is.
    if (framed) {
      ASSERT_TRUE(wait_for([&] { return details("frame-place").size() > places; }, 30s))
          << reports().dump();
    }
    ASSERT_TRUE(wait_for(
        [&] {
          if (framed) {
            EXPECT_TRUE(click_reported_rectangle(window, details("frame-place").back()));
          } else {
            click(window);
          }
          return site().events("clicked").size() > before;
        },
        30s));
  }
  // A server page's window.open of file:, data: and javascript:, from a real click.
  for (const char* address : {"file:///etc/passwd", "data:text/html,<b>x</b>", "javascript:1"}) {
    SCOPED_TRACE(address);
    const auto window =
        open_through_control(velun(), base + "/test/open?auto=0&url=" + query_value(address));
    ASSERT_FALSE(window.empty());
    const auto before = details("opened").size();
    ASSERT_TRUE(wait_for(
        [&] {
          click(window);
          return details("opened").size() > before;
        },
        30s));
  }
  EXPECT_EQ(after_a_users_click(base), std::vector<std::string>{"mailto:mark-1@example.com"});
}

// Another site's page that the user really clicks opens an address that wraps a local file:
// nothing is handed over, whatever scheme wraps it.
TEST_F(HandOffE2eTest, WrappedAddressesNeverReachTheSystem) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  for (const char* address : {"view-source:file:///etc/passwd", "filesystem:file:///etc/passwd",
                              "jar:file:///tmp/x.jar!/x", "VIEW-SOURCE:file:///etc/passwd",
                              "view-source:https://example.com/"}) {
    SCOPED_TRACE(address);
    const std::string name = "wrapped-" + std::to_string(site().events("clicked").size());
    const std::string page =
        site().page(name + ".html",
                    hostile_page("const a = document.createElement('a'); a.textContent = 'x';"
                                 "document.body.appendChild(a);"
                                 "a.addEventListener('click', function (e) { e.preventDefault();"
                                 " window.open(" +
                                 Json(address).dump() + "); report({event: 'clicked'}); });"));
    const auto before = site().events("clicked").size();
    const auto window = show(base, page);
    ASSERT_FALSE(window.empty());
    // The link fills the page: any point of the view is on it.
    ASSERT_TRUE(wait_for(
        [&] {
          click(window);
          return site().events("clicked").size() > before;
        },
        30s));
  }
  EXPECT_EQ(after_a_users_click(base), std::vector<std::string>{"mailto:mark-1@example.com"});
}

// A page that asks for a hand-off at every turn of its timers for ten seconds while the user
// keeps clicking it: the gestures let some through, never more than the ceiling.
TEST_F(HandOffE2eTest, AFloodStartsAtMostTheCeiling) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  const std::string flood = site().page(
      "flood.html", hostile_page("let n = 0; const start = Date.now();"
                                 "const ask = function () { window.open('mailto:flood-' + (++n) +"
                                 " '@example.com'); };"
                                 "addEventListener('click', ask);"
                                 "const timer = setInterval(function () {"
                                 " if (Date.now() - start > 10000) { clearInterval(timer);"
                                 " report({event: 'flooded', asked: n}); return; }"
                                 " ask(); location.href = 'ssh://flood-' + n + '.example.com/';"
                                 " }, 0);"));
  const auto window = show(base, flood);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(point_at_view(window));
  // About ten clicks a second until the page says it is done.
  while (site().events("flooded").empty())
    (void)run({"xdotool", "click", "--repeat", "5", "--delay", "100", "1"});
  const auto flooded = site().events("flooded");
  ASSERT_EQ(flooded.size(), 1u);
  EXPECT_GT(flooded[0].value("asked", 0), 50) << "the page did not flood";
  const auto lines = after_a_users_click(base, true);
  ASSERT_FALSE(lines.empty());
  // The flood's starts and the user's own last click, over at most some 12 seconds.
  EXPECT_GE(lines.size(), 2u) << "no click of the user's reached the system";
  EXPECT_LE(lines.size(), 3u * 12 + 1);
  EXPECT_TRUE(velun().running());
}

// The server's page framed by another site gets no key: a site of another host is refused the
// command outright; a page of 127.0.0.1 at another port, which the access policy lets call
// commands, is refused the key.
TEST_F(HandOffE2eTest, AServerPageFramedByAnotherSiteGetsNothing) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  OtherSite same_host(work(), "127.0.0.1");
  ASSERT_FALSE(same_host.base().empty());
  const std::string invoke = invoke_page(base, "app_key", Json::object());
  const std::string framer = hostile_page(
      "const f = document.createElement('iframe');"
      "f.src = new URLSearchParams(location.search).get('src');"
      "document.body.appendChild(f);");
  struct Row {
    const char* name;
    OtherSite& site;
    const char* error;
  };
  const std::vector<Row> rows = {
      {"another_host", site(), "Command app_key not allowed by ACL"},
      {"another_port_of_the_same_host", same_host, "only the server's pages get the key"},
  };
  std::size_t results = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(
        show(base, row.site.page("framer.html", framer) + "?src=" + query_value(invoke)).empty());
    ASSERT_TRUE(wait_for([&] { return details("invoke-result").size() > results; }))
        << reports().dump();
    const Json framed = details("invoke-result").back();
    results = details("invoke-result").size();
    EXPECT_FALSE(framed.value("ok", true)) << framed.dump();
    EXPECT_EQ(framed.value("error", ""), row.error);
  }
  // The same page at the top gets the key.
  ASSERT_FALSE(open_through_control(velun(), invoke).empty());
  ASSERT_TRUE(wait_for([&] { return details("invoke-result").size() > results; }))
      << reports().dump();
  const Json top = details("invoke-result").back();
  EXPECT_EQ(top.value("value", Json()), kKey) << top.dump();
}

}  // namespace
}  // namespace velun::e2e
