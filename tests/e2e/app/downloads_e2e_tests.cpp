// Downloads in velun itself under Xvfb: another site's downloads (top page, link, frames, data,
// a redirect from the server to it) write nothing; the server's own, from the user's click, land
// in the download folder under a free, plain name, and nothing that was there is replaced or
// removed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

// What is at a name the engine writes to beside its destination, before a download.
struct Planted {
  std::string name;
  std::string link_to;  // a symbolic link to this, else a plain file
  std::string body;     // the plain file's bytes
};

// The engine writes a download to "<name>.wkdownload" beside its destination (replacing what is
// there through any link, with a "~" backup), then renames it over the destination. Nothing the
// program did not make is in its way: what was there stays as it was, nothing outside the folder
// changes, no backup appears, and the saved files are executable by no one even when the umask
// lets everything through.
TEST_F(DownloadsE2eTest, TheEnginesOwnFilesNeverTouchWhatWasThere) {
  ASSERT_TRUE(os::create_folders(downloads));
  const std::string victim = os::join_path(place, "victim.txt");
  ASSERT_TRUE(os::write_file(victim, "the victim\n"));
  struct Row {
    const char* name;
    std::string download;  // the name the server gives
    std::vector<Planted> planted;
    std::string saved_as;
  };
  const std::vector<Row> rows = {
      {"link_at_the_engines_file",
       "page.csv",
       {{"page.csv.wkdownload", "../victim.txt", ""}},
       "page.csv"},
      {"files_at_the_engines_names",
       "x.csv",
       {{"x.csv.wkdownload", "", "another program's partial download"},
        {"x.csv.wkdownload~", "", "an older backup"}},
       "x.csv"},
      {"links_at_the_name_and_the_backup",
       "y.csv",
       {{"y.csv", "../victim.txt", ""}, {"y.csv.wkdownload~", "../victim.txt", ""}},
       "y (1).csv"},
  };
  std::set<std::string> expected;
  for (const auto& row : rows) {
    for (const auto& file : row.planted) {
      const std::string path = os::join_path(downloads, file.name);
      if (file.link_to.empty())
        ASSERT_TRUE(os::write_file(path, file.body));
      else
        ASSERT_EQ(::symlink(file.link_to.c_str(), path.c_str()), 0);
      expected.insert(file.name);
    }
  }
  const std::string base = start_with_server("umask 000; ");
  ASSERT_FALSE(base.empty());

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The user clicks a server page's link to the attachment.
    const auto loads = loads_of("/test/link").size();
    const auto window = open_through_control(
        velun(), base + "/test/link?href=" + query_value(attachment(base, row.download, row.name)));
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(wait_for([&] { return loads_of("/test/link").size() > loads; }, 30s));
    ASSERT_TRUE(click_view(window));
    EXPECT_EQ(saved(row.saved_as).value_or("<not saved>"), row.name) << log();
    expected.insert(row.saved_as);
  }

  for (const auto& row : rows) {
    for (const auto& file : row.planted) {
      SCOPED_TRACE(file.name);
      const std::string path = os::join_path(downloads, file.name);
      if (file.link_to.empty()) {
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        EXPECT_EQ(os::read_file(path).value_or("<gone>"), file.body);
      } else {
        ASSERT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_EQ(std::filesystem::read_symlink(path).string(), file.link_to);
      }
    }
  }
  EXPECT_EQ(os::read_file(victim).value_or("<gone>"), "the victim\n");
  EXPECT_EQ(entries(place), (std::set<std::string>{"downloads", "victim.txt"}));
  EXPECT_EQ(entries(downloads), expected);
  for (const auto& row : rows) {
    struct stat status {};
    ASSERT_EQ(::lstat(os::join_path(downloads, row.saved_as).c_str(), &status), 0) << row.name;
    EXPECT_TRUE(S_ISREG(status.st_mode)) << row.name;
    EXPECT_EQ(status.st_mode & ~mode_t{0644} & 07777, 0U)
        << row.name << " " << std::oct << status.st_mode;
  }
}

// The resident memory of a process in MiB (VmRSS of /proc/PID/status), or none.
std::optional<double> resident_mib(pid_t pid) {
  auto status = os::read_file("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  const auto at = status->find("VmRSS:");
  if (at == std::string::npos) return std::nullopt;
  return std::stod(status->substr(at + 6)) / 1024;
}

// Floods of large data: downloads leave the program's memory where it began once their windows
// have closed: 5 MiB ones that another site's frames click by script with no input, the same
// from the user's presses on a server page (both refused: over 2 MiB), and 1.5 MiB ones from
// the user's presses, which are saved.
TEST_F(DownloadsE2eTest, AFloodOfLargeDownloadsGivesItsMemoryBack) {
  // A sanitizer build holds freed blocks in ASan's quarantine (256 MiB by default), which would
  // count as the program's own memory here: the program under test keeps none.
  if (const char* asan = std::getenv("ASAN_OPTIONS"))
    ::setenv("ASAN_OPTIONS", (std::string(asan) + ":quarantine_size_mb=0").c_str(), 1);
  OtherSite other(work());
  ASSERT_FALSE(other.base().empty());
  const std::string base = start_with_server();
  ASSERT_FALSE(base.empty());
  constexpr int kClicks = 40;
  // Eight frames of another site, each clicking a 5 MiB data: link every 250 ms (spaced so
  // that the engine acts on every click).
  const std::string child = other.page(
      "large-child.html",
      "<!doctype html><html><body><script>const data = 'data:text/plain,' + 'x'.repeat(5 << 20);"
      "let n = 0; const timer = setInterval(function () { const a = document.createElement('a');"
      " a.href = data; a.download = 'large.txt'; document.body.appendChild(a); a.click();"
      " if (++n === " +
          std::to_string(kClicks / 8) +
          ") { clearInterval(timer); parent.postMessage('done', '*'); } }, 250);"
          "</script></body></html>");
  const std::string frames = other.page(
      "large-flood.html",
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>flood</title></head><body>"
      "<script>let done = 0; addEventListener('message', function () { if (++done === 8)"
      " fetch('/report', {method: 'POST', body: JSON.stringify({event: 'flooded'})}); });"
      "for (let i = 0; i < 8; ++i) { const f = document.createElement('iframe');"
      " f.src = '" +
          child + "'; document.body.appendChild(f); }</script></body></html>");

  // The user clicks a server page's link to a small attachment: once it is saved, every
  // download the engine was asked for before has been decided.
  int marks = 0;
  auto mark = [&] {
    const std::string name = "mark-" + std::to_string(++marks) + ".txt";
    const auto loads = loads_of("/test/link").size();
    const auto window = open_through_control(
        velun(), base + "/test/link?href=" + query_value(attachment(base, name, "mark")));
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(wait_for([&] { return loads_of("/test/link").size() > loads; }, 60s));
    ASSERT_TRUE(click_view(window));
    EXPECT_EQ(saved(name).value_or("<not saved>"), "mark");
    press(window, "ctrl+shift+w");
  };
  // The user presses the link over the whole of a server page, about ten times a second.
  auto presses = [&](const std::string& mib, int clicks) {
    const auto loads = loads_of("/test/download").size();
    const std::string window = open_through_control(
        velun(), base + "/test/download?how=data&auto=0&name=large.txt&mb=" + mib);
    EXPECT_FALSE(window.empty());
    EXPECT_TRUE(wait_for([&] { return loads_of("/test/download").size() > loads; }, 60s));
    EXPECT_TRUE(point_at_view(window));
    for (int i = 0; i < clicks / 5; ++i)
      (void)run({"xdotool", "click", "--repeat", "5", "--delay", "100", "1"});
    EXPECT_TRUE(wait_for(
        [&] {
          for (const auto& report : reports())
            if (report.value("event", "") == "download-asked" &&
                report["detail"].value("n", 0) == clicks &&
                report["href"].get<std::string>().find("mb=" + mib) != std::string::npos)
              return true;
          return false;
        },
        60s));
    return window;
  };

  ASSERT_TRUE(os::create_folders(downloads));
  mark();  // the download machinery has run once
  ASSERT_TRUE(wait_for([&] { return velun().windows().size() <= 1; }, 60s));
  const auto began = resident_mib(velun().pid());
  ASSERT_TRUE(began);
  struct Row {
    const char* name;
    std::function<std::string()> flood;  // the flood's window
    bool saves;
  };
  const std::vector<Row> rows = {
      {"another_sites_frames_by_script",
       [&] {
         const auto before = other.events("flooded").size();
         const std::string window =
             open_through_control(velun(), base + "/test/link?auto=1&href=" + query_value(frames));
         EXPECT_TRUE(wait_for([&] { return other.events("flooded").size() > before; }, 120s));
         return window;
       },
       false},
      {"the_users_presses_over_the_limit", [&] { return presses("5", kClicks); }, false},
      // Few enough that the program-wide download ceiling leaves room for the marks.
      {"the_users_presses_saved", [&] { return presses("1.5", 10); }, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t saved_before = files_named(downloads, "large").size();
    const std::string window = row.flood();
    ASSERT_FALSE(window.empty());
    mark();
    EXPECT_EQ(files_named(downloads, "large").size() > saved_before, row.saves);
    press(window, "ctrl+shift+w");
    ASSERT_TRUE(wait_for([&] { return velun().windows().size() <= 1; }, 60s));
    const bool back =
        wait_for([&] { return resident_mib(velun().pid()).value_or(1e9) <= *began + 50; }, 60s);
    EXPECT_TRUE(back) << "began at " << *began << " MiB, now "
                      << resident_mib(velun().pid()).value_or(-1) << " MiB";
  }
}

}  // namespace
}  // namespace velun::e2e
