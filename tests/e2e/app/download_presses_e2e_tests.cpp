// A download needs the user, in velun itself under Xvfb with real clicks: another site's frame
// inside a server page that downloads data: files without end saves none without input, and no
// more than the program's ceiling while the user keeps clicking; another site's page that clicks
// links to the server's attachments saves none either; the server page's own Export button still
// saves its file.
#include "downloads_fixture.hpp"
#include "other_site.hpp"

namespace velun::e2e {
namespace {

// Clicks a download link every `every` ms for 10 seconds, then reports how many it asked for.
// href is a script expression of the number k: a kilobyte data: file, or the server's attachment
// address.
std::string flood_page(const std::string& href, int every) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>flood</title></head><body>"
         "<script>const start = Date.now(); let k = 0;"
         "const timer = setInterval(function () {"
         " if (Date.now() - start > 10000) { clearInterval(timer);"
         "  fetch('/report', {method: 'POST', body: JSON.stringify({event: 'flooded', asked: k})});"
         "  return; }"
         " const a = document.createElement('a'); ++k; a.href = " +
         href +
         "; a.download = 'flood-' + k + '.txt'; document.body.appendChild(a); a.click();"
         " a.remove(); }, " +
         std::to_string(every) +
         ");"
         "</script></body></html>";
}

// The ceiling of downloads the whole program starts in a minute.
constexpr std::size_t kCeiling = 20;

struct FloodCase {
  const char* name;
  // Another site's page at the top, clicking links to the server's attachments; else its frame
  // inside a server page, downloading data: files.
  bool at_the_top;
  bool user_clicks;  // ten times a second, on the view
};
void PrintTo(const FloodCase& row, std::ostream* out) { *out << row.name; }

class DownloadFloodE2eTest : public DownloadsE2eTest,
                             public ::testing::WithParamInterface<FloodCase> {};

TEST_P(DownloadFloodE2eTest, AnotherSitesDownloadFloodNeedsTheUser) {
  OtherSite other(work());
  ASSERT_FALSE(other.base().empty());
  const std::string base = start_with_server();
  ASSERT_FALSE(base.empty());
  const std::string flood =
      other.page("flood.html",
                 flood_page(GetParam().at_the_top
                                ? "'" + base + "/test/attachment?name=flood-' + k + '.txt&body=x'"
                                : std::string("'data:text/plain,' + 'x'.repeat(1024)"),
                            // The server answers each attachment: fewer of those.
                            GetParam().at_the_top ? 100 : 30));
  // The server page moves its own view to the other site, or frames it.
  const auto window = open_through_control(
      velun(), base + (GetParam().at_the_top ? "/test/link?auto=1&href=" : "/test/frame?src=") +
                   query_value(flood));
  ASSERT_FALSE(window.empty());
  if (GetParam().user_clicks) {
    ASSERT_TRUE(point_at_view(window));
    while (other.events("flooded").empty())
      (void)run({"xdotool", "click", "--repeat", "5", "--delay", "100", "1"});
  }
  ASSERT_TRUE(wait_for([&] { return !other.events("flooded").empty(); }, 60s));
  EXPECT_GT(other.events("flooded").front().value("asked", 0), 60) << "the page did not flood";

  if (GetParam().user_clicks) {
    // Each download the program let through is saved and told; the rest were refused at once.
    ASSERT_TRUE(wait_for(
        [&] { return lines_with("velun: download saved: ") == entries(downloads).size(); }, 60s));
    const auto files = files_named(downloads, "flood-").size();
    EXPECT_LE(files, kCeiling);
    EXPECT_GE(files, 1U) << "no click of the user's let a download through";
  } else {
    // The server page's own Export button, clicked after the flood, saves its file.
    export_from(base, "how=data&name=export.txt&body=exported");
    EXPECT_EQ(saved("export.txt").value_or("<not saved>"), "exported") << log();
    EXPECT_EQ(files_named(work(), "flood-"), std::vector<std::string>{});
    EXPECT_NE(log().find("the user did not ask for it"), std::string::npos);
  }
  EXPECT_EQ(entries(place), std::set<std::string>{"downloads"});
  EXPECT_TRUE(velun().running());
}

INSTANTIATE_TEST_SUITE_P(Input, DownloadFloodE2eTest,
                         ::testing::Values(FloodCase{"no_input", false, false},
                                           FloodCase{"user_clicking", false, true},
                                           FloodCase{"top_page_no_input", true, false}),
                         [](const ::testing::TestParamInfo<FloodCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace velun::e2e
