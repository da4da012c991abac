// The GTK backend end to end, under Xvfb: one application run per process (run_scenario), whose
// observations the tests below check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "scenario.hpp"

namespace velun::e2e {
namespace {

class GtkBackendE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "no X display: these tests run through run-xvfb.sh, which starts one";
    const Observations& ran = run_scenario();
    ASSERT_TRUE(ran.ran) << ran.failure;
    EXPECT_FALSE(ran.timed_out);
    EXPECT_EQ(ran.failure, "");
  }
  const Observations& seen = run_scenario();
};

TEST_F(GtkBackendE2E, PageBridgeAnswersChecksKeysAndOrigins) {
  // A granted call is answered, and the page receives the answer.
  ASSERT_TRUE(seen.answer_seen_by_page.has_value());
  EXPECT_EQ(*seen.answer_seen_by_page, (fw::Json{{"echo", "hello"}}));
  // A call with a wrong invoke key never reaches the handler; the page's next call does.
  EXPECT_FALSE(seen.steps.contains("forged"));
  EXPECT_TRUE(seen.steps.contains("after-forged"));
  // A script evaluated before the page had loaded ran in the page once it existed.
  EXPECT_TRUE(seen.steps.contains("early"));
  // A page of another origin is refused a command granted to the embedded pages only.
  EXPECT_FALSE(seen.steps.contains("remote"));
  EXPECT_EQ(seen.remote_page_title, "denied:Command report not allowed by ACL");
}

TEST_F(GtkBackendE2E, NewWindowRequestsReachTheHandlerAndOpenNothing) {
  EXPECT_EQ(seen.new_window_requests,
            (std::vector<std::string>{"https://example.com/popup", "https://example.com/link"}));
  EXPECT_EQ(seen.windows_after_new_window, 1u);
}

TEST_F(GtkBackendE2E, ChildViewsStackAndKeepTheirProportions) {
  ASSERT_TRUE(seen.red_on_top_at_first.has_value());
  const Size blue_at_first = seen.page_sizes_before_resize.at("blue");
  EXPECT_TRUE(*seen.red_on_top_at_first)
      << "a later child view must cover an earlier one; last read " << seen.pixels_at_first
      << " with the blue page at " << blue_at_first.width << "x" << blue_at_first.height;
  ASSERT_TRUE(seen.blue_on_top_after_raise.has_value());
  EXPECT_TRUE(*seen.blue_on_top_after_raise) << "a raised view must come on top";

  const Size before = seen.inner_before_resize;
  const Size after = seen.inner_after_resize;
  EXPECT_EQ(before.width, 800);
  EXPECT_EQ(before.height, 600);
  EXPECT_EQ(after.width, 1000);
  ASSERT_GT(after.height, before.height);
  // The pages' own view of their size: the full-size child fills the content area, the other
  // keeps its share of it.
  const Size blue = seen.page_sizes_after_resize.at("blue");
  const Size red = seen.page_sizes_after_resize.at("red");
  EXPECT_EQ(seen.page_sizes_before_resize.at("red").width, 400);
  EXPECT_EQ(seen.page_sizes_before_resize.at("red").height, 300);
  EXPECT_EQ(blue.width, after.width);
  EXPECT_EQ(blue.height, after.height);
  EXPECT_NEAR(red.width, 400.0 * after.width / before.width, 1.0);
  EXPECT_NEAR(red.height, 300.0 * after.height / before.height, 1.0);
}

TEST_F(GtkBackendE2E, MenuShortcutsReachTheirItems) {
  // Ctrl+Tab is GTK's focus key; the menu still gets it.
  EXPECT_TRUE(seen.menu_events.contains("next-tab"));
  EXPECT_TRUE(seen.menu_events.contains("new-window"));
}

TEST_F(GtkBackendE2E, ZoomKeysScaleTheFocusedPage) { EXPECT_TRUE(seen.zoomed_in); }

TEST_F(GtkBackendE2E, MessageDialogShowsWithoutHoldingTheLoop) {
  // The run went on to close its window after asking for the dialog, so nothing waited on it.
  EXPECT_TRUE(seen.dialog_shown);
}

TEST_F(GtkBackendE2E, LauncherBadgeIsSignalledOnTheSessionBus) {
  ASSERT_TRUE(seen.session_bus) << "no session bus: run-xvfb.sh starts one for each test";
  const std::string& out = seen.badge_monitor_output;
  const auto shown = out.find("int64 7");
  ASSERT_NE(shown, std::string::npos) << out;
  EXPECT_NE(out.find("member=Update"), std::string::npos) << out;
  EXPECT_NE(out.find("string \"application://" VELUN_APP_ID ".desktop\""), std::string::npos)
      << out;
  EXPECT_NE(out.find("boolean true", shown), std::string::npos) << out;
  // Removing the count hides the badge.
  EXPECT_NE(out.find("boolean false", shown), std::string::npos) << out;
  // The burst of counts before 7 was set in the same turn of the loop: none of it was sent.
  EXPECT_EQ(out.find("int64 40"), std::string::npos) << out;
  EXPECT_EQ(out.find("int64 1\n"), std::string::npos) << out;
  EXPECT_LT(out.find("int64 7"), out.find("boolean false")) << out;
}

TEST_F(GtkBackendE2E, ClosingTheLastWindowEndsTheRun) {
  EXPECT_EQ(seen.lifecycle,
            (std::vector<std::string>{"close-requested", "destroyed", "webviews-left:0"}));
  EXPECT_EQ(seen.exit_code, 0);
  std::printf(
      "measured: process start to page loaded %.0f ms; PSS one window %ld MiB; "
      "with two related child views %ld MiB\n",
      seen.first_load_ms, seen.pss_one_window_kib / 1024, seen.pss_with_children_kib / 1024);
}

}  // namespace
}  // namespace velun::e2e
