// Downloads in velun itself under Xvfb: another site's downloads (top page, link, frames, data,
// a redirect from the server to it) write nothing; the server's own, from the user's click, land
// in the download folder under a free, plain name, and nothing that was there is replaced or
// removed.
#include <regex>

#include "downloads_fixture.hpp"
#include "other_site.hpp"

namespace velun::e2e {
namespace {

TEST_F(DownloadsE2eTest, AnotherSitesDownloadsWriteNothing) {
  OtherSite other(work());
  ASSERT_FALSE(other.base().empty());
  const std::string base = start_with_server();
  ASSERT_FALSE(base.empty());
  ASSERT_TRUE(os::create_folders(downloads));
  const std::string& site = other.base();
  auto site_file = [&](const std::string& name) {
    return site + "/attachment?name=evil-" + name + ".desktop&body=evil";
  };
  auto site_page = [&](const std::string& how, const std::string& href) {
    return site + "/page?how=" + how + "&href=" + query_value(href) + "&name=evil.desktop";
  };

  // A server page that moves its view to address (the control socket opens server pages only).
  auto visit = [&](const std::string& address) {
    return base + "/test/link?auto=1&href=" + query_value(address);
  };

  struct Row {
    const char* name;
    std::string open;     // the window's address
    std::string refused;  // the start of the refused address
  };
  const std::vector<Row> rows = {
      {"top_page_attachment", visit(site_file("top")), site_file("top")},
      {"link_with_download", visit(site_page("anchor", site_file("link"))), site_file("link")},
      {"frame_of_its_page", visit(site_page("iframe", site_file("frame"))), site_file("frame")},
      {"frame_in_a_server_page", base + "/test/frame?src=" + query_value(site_file("framed")),
       site_file("framed")},
      {"link_in_a_frame_in_a_server_page",
       base + "/test/frame?src=" + query_value(site_page("anchor", site_file("framed-link"))),
       site_file("framed-link")},
      {"data_from_its_page", visit(site_page("anchor", "data:text/plain,evil-data")),
       "data:text/plain,evil-data"},
      {"server_link_redirected_to_it",
       base + "/test/download?how=anchor&href=" +
           query_value(base + "/test/redirect?to=" + query_value(site_file("redirected"))),
       site_file("redirected")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    open(row.open);
    EXPECT_TRUE(refused(row.refused)) << log();
  }

  // Every download above was refused before a file was chosen for it.
  EXPECT_EQ(entries(downloads), std::set<std::string>{});
  EXPECT_EQ(entries(place), std::set<std::string>{"downloads"});
  EXPECT_EQ(files_named(work(), "evil"), std::vector<std::string>{});
  EXPECT_EQ(files_named(os::env("HOME").value_or(work()), "evil"), std::vector<std::string>{});
}

TEST_F(DownloadsE2eTest, AFloodOfRefusedDownloadsWritesAFewLines) {
  OtherSite other(work());
  ASSERT_FALSE(other.base().empty());
  const std::string base = start_with_server();
  ASSERT_FALSE(base.empty());
  constexpr std::size_t kFlood = 200;
  open(base + "/test/link?auto=1&href=" + query_value(other.base() + "/page?how=flood"));

  // The lines not shown are counted on the next line shown.
  static const std::regex kNotShown(R"(\((\d+) earlier download lines not shown\))");
  auto accounted = [&] {
    const std::string all = log();
    std::size_t hidden = 0;
    for (auto it = std::sregex_iterator(all.begin(), all.end(), kNotShown);
         it != std::sregex_iterator(); ++it)
      hidden += std::stoul((*it)[1]);
    return hidden + lines_with("velun: download refused: data:text/plain,flood-");
  };
  ASSERT_TRUE(wait_for([&] { return accounted() >= kFlood; }, 120s)) << accounted();
  EXPECT_LT(lines_with("velun: download refused: "), kFlood / 4) << log();
  EXPECT_EQ(files_named(work(), "flood"), std::vector<std::string>{});
}

TEST_F(DownloadsE2eTest, TheServersDownloadsLandInTheDownloadFolder) {
  const std::string base = start_with_server();
  ASSERT_FALSE(base.empty());
  struct Row {
    const char* name;
    std::string open;
    std::string saved_as;
    std::string body;
  };
  // Each from the user's click: a link to it, or the page's Export button.
  const std::vector<Row> rows = {
      {"attachment", attachment(base, "page.csv", "a,b\n1,2\n"), "page.csv", "a,b\n1,2\n"},
      {"link_with_download",
       "how=anchor&href=" + query_value(attachment(base, "link.csv", "from a link")), "link.csv",
       "from a link"},
      {"frame", base + "/test/frame?src=" + query_value(attachment(base, "frame.csv", "framed")),
       "frame.csv", "framed"},
      {"blob", "how=blob&name=blob.txt&body=made+here", "blob.txt", "made here"},
      {"data", "how=data&name=data.txt&body=inline", "data.txt", "inline"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.open.starts_with("how=")) {
      export_from(base, row.open);
    } else {
      follow(base, row.open);
    }
    EXPECT_EQ(saved(row.saved_as).value_or("<not saved>"), row.body) << log();
  }
  // The folder did not exist: the program made it, and wrote nothing beside it.
  EXPECT_EQ(entries(place), std::set<std::string>{"downloads"});
}

TEST_F(DownloadsE2eTest, ADownloadNamedLikeWhatExistsTakesAFreeName) {
  ASSERT_TRUE(os::create_folders(os::join_path(downloads, "notes")));
  const std::string own = "the user's own text\n\x01\xff";
  ASSERT_TRUE(os::write_file(os::join_path(downloads, "report.csv"), own));
  const std::string base = start_with_server();
  ASSERT_FALSE(base.empty());

  follow(base, attachment(base, "report.csv", "first"));
  EXPECT_EQ(saved("report (1).csv").value_or("<not saved>"), "first");
  follow(base, attachment(base, "report.csv", "second"));
  EXPECT_EQ(saved("report (2).csv").value_or("<not saved>"), "second");
  follow(base, attachment(base, "notes", "not a folder"));
  EXPECT_EQ(saved("notes (1)").value_or("<not saved>"), "not a folder");

  EXPECT_EQ(os::read_file(os::join_path(downloads, "report.csv")).value_or(""), own);
  EXPECT_TRUE(std::filesystem::is_directory(os::join_path(downloads, "notes")));
  EXPECT_EQ(entries(downloads), (std::set<std::string>{"notes", "notes (1)", "report (1).csv",
                                                       "report (2).csv", "report.csv"}));
}

TEST_F(DownloadsE2eTest, NamesThatClimbOrHideStayPlainFilesInTheFolder) {
  ASSERT_TRUE(os::create_folders(downloads));
  const std::string base = start_with_server();
  ASSERT_FALSE(base.empty());
  const std::vector<std::string> names = {"..", ".", "...", " ", ".profile", "../../x", "a/b\\c"};
  // Each name comes once from the server's header and once from a link's download attribute.
  std::size_t count = 0;
  for (const auto& name : names) {
    for (const char* from : {"header", "attribute"}) {
      SCOPED_TRACE(name + " from the " + from);
      const std::string body = "body-" + std::to_string(count);
      const std::size_t before = lines_with("velun: download saved: ");
      if (std::string(from) == "header") {
        follow(base, attachment(base, name, body));
      } else {
        export_from(base, "how=data&name=" + query_value(name) + "&body=" + body);
      }
      ++count;
      EXPECT_TRUE(wait_for([&] { return lines_with("velun: download saved: ") > before; }, 60s))
          << log();
    }
  }

  // The folder survived and holds one plain file per download, each with its own bytes.
  ASSERT_TRUE(std::filesystem::is_directory(downloads));
  std::set<std::string> bodies;
  for (const auto& name : entries(downloads)) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(name.starts_with('.'));
    EXPECT_FALSE(name.starts_with(' '));
    EXPECT_TRUE(std::filesystem::is_regular_file(os::join_path(downloads, name)));
    bodies.insert(os::read_file(os::join_path(downloads, name)).value_or(""));
  }
  EXPECT_EQ(bodies.size(), count);
  EXPECT_EQ(entries(downloads).size(), count);
  EXPECT_EQ(entries(place), std::set<std::string>{"downloads"});
  EXPECT_EQ(entries(work()).count("x"), 0U);
  EXPECT_EQ(files_named(os::env("HOME").value_or(work()), "profile"), std::vector<std::string>{});
}

}  // namespace
}  // namespace velun::e2e
