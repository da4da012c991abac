// What the hand-off tests share: a recording "xdg-open", the other site, its hostile pages, and
// the user's own click on a server page's mailto: link, the sign that everything asked before it
// has been decided.
#pragma once

#include "other_site.hpp"
#include "recording_opener.hpp"
#include "velun_e2e.hpp"

namespace velun::e2e {

using namespace std::chrono_literals;

inline constexpr const char* kKey = "the-test-key";

// A page of the other site: reports with `report(value)`, then runs body.
inline std::string hostile_page(const std::string& body, const std::string& head = {}) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>hostile</title>" + head +
         "<style>a{position:fixed;inset:0}</style></head><body><script>"
         "function report(v) { return fetch('/report', {method: 'POST', body: JSON.stringify(v),"
         " keepalive: true}).catch(function () {}); }\n" +
         body + "</script></body></html>";
}

// A recording "xdg-open" first on the program's PATH (one line per start: its arguments), the
// test key for the stand-in server, and the hostile site.
class HandOffE2eTest : public VelunE2eTest {
 protected:
  void SetUp() override {
    VelunE2eTest::SetUp();
    if (HasFatalFailure()) return;
    ::setenv("VELUN_STANDIN_KEY", kKey, 1);
    m_opener.emplace(work());
    ASSERT_TRUE(m_opener->ready());
    m_site.emplace(work());
    ASSERT_FALSE(m_site->base().empty());
  }
  void TearDown() override {
    m_site.reset();
    m_opener.reset();
    VelunE2eTest::TearDown();
  }

  OtherSite& site() { return *m_site; }

  // The details of the stand-in server's reports of one event.
  std::vector<Json> details(const std::string& event) {
    std::vector<Json> found;
    for (const auto& report : reports())
      if (report.value("event", "") == event) found.push_back(report["detail"]);
    return found;
  }

  // Every start of the opener so far, one entry each.
  std::vector<std::string> opened() const { return m_opener->opened(); }

  // Shows address in a new window, moved there by a server page as a link the user followed.
  std::string show(const std::string& base, const std::string& address) {
    return open_through_control(velun(),
                                base + "/test/open?target=_self&url=" + query_value(address));
  }

  static void click(const std::string& window) { ASSERT_TRUE(click_view(window)); }

  // The user clicks a server page's mailto: link: the sign that everything asked for before has
  // been decided. The opener's starts up to and including it.
  // again_after_a_second: after a flood, the program's one-second ceiling may still be full
  // when the first click comes; the user clicks again, a second and a half apart.
  std::vector<std::string> after_a_users_click(const std::string& base,
                                               bool again_after_a_second = false) {
    const std::string mark = "mailto:mark-" + std::to_string(++m_marks) + "@example.com";
    const auto loads = loads_of("/test/link").size();
    const auto window =
        open_through_control(velun(), base + "/test/link?href=" + query_value(mark));
    EXPECT_FALSE(window.empty());
    EXPECT_TRUE(wait_for([&] { return loads_of("/test/link").size() > loads; }, 30s));
    click(window);
    auto clicked = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for(
        [&] {
          auto lines = opened();
          if (std::find(lines.begin(), lines.end(), mark) != lines.end()) return true;
          if (again_after_a_second && std::chrono::steady_clock::now() - clicked > 1500ms) {
            click(window);
            clicked = std::chrono::steady_clock::now();
          }
          return false;
        },
        30s))
        << "the user's click never reached the opener";
    return opened();
  }

 private:
  std::optional<RecordingOpener> m_opener;
  std::optional<OtherSite> m_site;
  int m_marks = 0;
};

}  // namespace velun::e2e
