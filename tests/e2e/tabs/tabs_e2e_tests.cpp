// velun itself under Xvfb: tab views that the server's pages open, switch and close, the window
// title that follows the visible tab view, and the launcher badge summed over windows.
//
// A page runs one command, so each step is done by the page of the tab view that the step before
// created: a stand-in invoke page with a title and a delay, which leaves the test time to see the
// window between steps.
#include <regex>

#include "velun_e2e.hpp"

namespace velun::e2e {
namespace {

using namespace std::chrono_literals;

class TabsE2eTest : public VelunE2eTest {
 protected:
  // The page loads whose document title was `title` when they reported.
  std::size_t loads_titled(const std::string& title) {
    std::size_t count = 0;
    for (const auto& report : reports()) {
      if (report.value("event", "") == "load" && report["detail"].value("title", "") == title)
        ++count;
    }
    return count;
  }

  // The outcome that an invoke page reported for `cmd`, or null while none has.
  Json invoke_result(const std::string& cmd) {
    for (const auto& report : reports()) {
      if (report.value("event", "") == "invoke-result" && report["detail"].value("cmd", "") == cmd)
        return report["detail"];
    }
    return nullptr;
  }
};

TEST_F(TabsE2eTest, ShownTabsSwitchWithoutReloadAndTheTitleFollows) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  auto show = [&](const std::string& tab, const std::string& address) {
    return Json{{"tab", tab}, {"address", address}, {"close", false}};
  };
  // Tab c shows tab a again with an address that must not load, since a already exists.
  const auto c = invoke_page(base, "tab_view_show", show("a", base + "/d/never"), 3000, "C");
  const auto b = invoke_page(base, "tab_view_show", show("c", c), 3000, "B");
  const auto a = invoke_page(base, "tab_view_show", show("b", b), 3000, "A");
  // The window's first page shows tab a and closes itself.
  const auto first =
      invoke_page(base, "tab_view_show", Json{{"tab", "a"}, {"address", a}, {"close", true}});

  const auto window = open_through_control(velun(), first);
  ASSERT_FALSE(window.empty()) << "no window opened";
  for (const char* title : {"A", "B", "C"}) {
    EXPECT_TRUE(wait_for([&] { return window_name(window) == title; }, 30s))
        << "the title never became " << title << "; it is " << window_name(window);
  }
  ASSERT_TRUE(wait_for(
      [&] {
        return !invoke_result("tab_view_show").is_null() && loads_titled("C") == 1 &&
               window_name(window) == "A";
      },
      30s))
      << "tab a did not come back: " << reports().dump();
  std::this_thread::sleep_for(2s);
  for (const auto& report : reports()) {
    if (report.value("event", "") == "invoke-result") {
      EXPECT_TRUE(report["detail"].value("ok", false)) << report.dump();
    }
  }
  EXPECT_TRUE(loads_of("/d/never").empty()) << "showing tab a again navigated it";
  EXPECT_EQ(loads_titled("A"), 1u) << "showing tab a again reloaded it";
  EXPECT_EQ(loads_titled("B"), 1u);
  EXPECT_EQ(window_name(window), "A");

  // Grown, the window is still covered by the visible tab view's page (white), not by the
  // window's own background (246,245,244 in the default theme).
  ASSERT_EQ(run({"xdotool", "getwindowgeometry", "--shell", window}).find("WIDTH=1400\n"),
            std::string::npos);
  (void)run({"xdotool", "windowsize", "--sync", window, "1400", "950"});
  std::string corner;
  EXPECT_TRUE(wait_for(
      [&] {
        corner = run({"import", "-window", window, "-gravity", "SouthEast", "-crop", "60x60+4+4",
                      "+repage", "-format", "%k %[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]",
                      "info:"});
        return corner == "1 255,255,255";
      },
      30s))
      << "the grown window's corner is not the page: " << corner;
}

TEST_F(TabsE2eTest, AHiddenTabClosesAndTheVisibleOneStays) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  // Tab x shows tab y, whose page then closes the now hidden tab x.
  const auto y = invoke_page(base, "tab_view_close", Json{{"tab", "x"}}, 2000, "Y");
  const auto x = invoke_page(base, "tab_view_show",
                             Json{{"tab", "y"}, {"address", y}, {"close", false}}, 2000, "X");
  const auto first =
      invoke_page(base, "tab_view_show", Json{{"tab", "x"}, {"address", x}, {"close", true}});

  const auto window = open_through_control(velun(), first);
  ASSERT_FALSE(window.empty()) << "no window opened";
  ASSERT_TRUE(wait_for([&] { return !invoke_result("tab_view_close").is_null(); }, 40s))
      << reports().dump();
  EXPECT_TRUE(invoke_result("tab_view_close").value("ok", false)) << reports().dump();
  EXPECT_EQ(window_name(window), "Y");

  // Reload reaches every tab view of the window: y loads again, closed x does not.
  press(window, "ctrl+r");
  ASSERT_TRUE(wait_for([&] { return loads_titled("Y") == 2; }, 30s)) << reports().dump();
  // Y loads once more from a second reload, after anything the first one set off.
  press(window, "ctrl+r");
  ASSERT_TRUE(wait_for([&] { return loads_titled("Y") == 3; }, 30s)) << reports().dump();
  EXPECT_EQ(loads_titled("X"), 1u) << "the closed tab view is still alive";
  EXPECT_EQ(window_name(window), "Y");
  EXPECT_EQ(velun().windows().size(), 2u);
}

// The counts of the launcher entry's Update signals, in the order they were sent.
std::vector<long long> badge_counts(const std::string& monitor) {
  static const std::regex kCount(R"re(string "count"\s+variant\s+int64 (-?\d+))re");
  std::vector<long long> counts;
  for (auto it = std::sregex_iterator(monitor.begin(), monitor.end(), kCount);
       it != std::sregex_iterator(); ++it) {
    counts.push_back(std::stoll((*it)[1]));
  }
  return counts;
}

TEST_F(TabsE2eTest, LauncherBadgeShowsTheSumOfTheWindowsAttention) {
  BusWatch bus("com.canonical.Unity.LauncherEntry", os::join_path(work(), "bus.log"));
  ASSERT_TRUE(bus.started());
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());

  const auto three =
      open_through_control(velun(), invoke_page(base, "set_attention", Json{{"count", 3}}));
  ASSERT_FALSE(three.empty());
  ASSERT_TRUE(wait_for([&] { return !invoke_result("set_attention").is_null(); }, 30s));
  const auto four =
      open_through_control(velun(), invoke_page(base, "set_attention", Json{{"count", 4}}));
  ASSERT_FALSE(four.empty());
  EXPECT_TRUE(wait_for(
      [&] {
        auto counts = badge_counts(bus.text());
        return !counts.empty() && counts.back() == 7;
      },
      30s))
      << bus.text();
  // Launchers find the entry by the desktop file named for the program's identifier.
  EXPECT_NE(bus.text().find("string \"application://" VELUN_APP_ID ".desktop\""), std::string::npos)
      << bus.text();

  // The closed window's count leaves the sum.
  press(three, "ctrl+shift+w");
  EXPECT_TRUE(wait_for(
      [&] {
        auto counts = badge_counts(bus.text());
        return !counts.empty() && counts.back() == 4;
      },
      30s))
      << bus.text();
}

}  // namespace
}  // namespace velun::e2e
