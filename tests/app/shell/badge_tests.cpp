/*
 * Tests the attention badge. set_window_attention stores one count per window in the Badge state.
 * Each change sends a "Badge" request whose detail is the sum of all counts, or "" to remove the
 * label. BadgeTest reads the newest such request from the mock's log and reports counts on behalf
 * of a web view.
 */
#include <limits>

#include "shell_fixture.hpp"

namespace velun::testing {
namespace {

class BadgeTest : public ShellTest {
 protected:
  // The detail of the last badge request ("" removes the label), none when there was none.
  std::optional<std::string> last_badge() {
    auto requests = mock->requests();
    // Walks the log newest first, so a later badge request supersedes earlier ones.
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->name == "Badge") return it->detail;
    }
    return std::nullopt;
  }
  void report(const std::string& webview, std::int64_t count) {
    set_window_attention(fw::Webview(app, webview), app.state<Badge>(), count);
  }
};

TEST_F(BadgeTest, ShowsTheSumOfAllWindows) {
  auto a = open_window();
  auto b = open_window();
  report(views_of(a).front(), 3);
  report(views_of(b).front(), 4);
  EXPECT_EQ(last_badge(), "7");
  mock->close_window_by_user(a);
  // The close takes effect only once the mock's queue is drained; after that, a's 3 leaves the sum
  // and only b's 4 remains.
  mock->drain();
  EXPECT_EQ(last_badge(), "4");
}

TEST_F(BadgeTest, NegativeCountsAreStoredAsZero) {
  auto a = open_window();
  auto b = open_window();
  report(views_of(a).front(), 2);
  // -2 is stored as 0, so the sum is 2 + 0 = 2.
  report(views_of(b).front(), -2);
  EXPECT_EQ(last_badge(), "2");
  EXPECT_EQ(app.state<Badge>().copy().counts.at(b), 0);
  report(views_of(a).front(), 0);
  // A sum of zero removes the label with an empty detail instead of showing "0".
  EXPECT_EQ(last_badge(), "");
}

TEST_F(BadgeTest, TabViewsOfOneWindowShareItsCount) {
  answer("http://127.0.0.1:4000/");
  auto a = open_window();
  auto first = views_of(a).front();
  ASSERT_TRUE(tab_view_show(fw::Webview(app, first), "b", "http://127.0.0.1:4000/b", false));
  report(first, 5);
  // Both views belong to window a, so this 0 overwrites the earlier 5 instead of adding a second
  // entry.
  report(views_of(a).back(), 0);
  auto counts = app.state<Badge>().copy().counts;
  EXPECT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts.at(a), 0);
  EXPECT_EQ(last_badge(), "");
}

TEST_F(BadgeTest, SumWrapsAndThenShowsNothing) {
  auto a = open_window();
  auto b = open_window();
  report(views_of(a).front(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(last_badge(), std::to_string(std::numeric_limits<std::int64_t>::max()));
  report(views_of(b).front(), 2);
  // max + 2 wraps past the int64 range, and the badge is then cleared.
  EXPECT_EQ(last_badge(), "");
}

TEST_F(BadgeTest, NothingIsSentWithoutWindows) {
  // Seeds a count while no window is open, so any badge request would have to come from the forget
  // calls.
  app.state<Badge>().with([](BadgeData& data) { data.counts["window-9"] = 3; });
  forget_window_attention(app, "window-8");
  EXPECT_FALSE(last_badge());
  EXPECT_EQ(app.state<Badge>().copy().counts.size(), 1u);
  forget_window_attention(app, "window-9");
  EXPECT_TRUE(app.state<Badge>().copy().counts.empty());
}

}  // namespace
}  // namespace velun::testing
