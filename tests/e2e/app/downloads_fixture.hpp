// What the download tests share: a download folder of its own, the program's lines about
// downloads, and the user's clicks that start them.
#pragma once

#include <filesystem>
#include <set>

#include "velun_e2e.hpp"

namespace velun::e2e {

inline std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

// Every file below folder whose name holds part.
inline std::vector<std::string> files_named(const std::string& folder, const std::string& part) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(
           folder, std::filesystem::directory_options::skip_permission_denied, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->path().filename().string().find(part) != std::string::npos)
      found.push_back(it->path().string());
  }
  return found;
}

inline std::string attachment(const std::string& base, const std::string& name,
                              const std::string& body) {
  return base + "/test/attachment?name=" + query_value(name) + "&body=" + query_value(body);
}

class DownloadsE2eTest : public VelunE2eTest {
 protected:
  void SetUp() override {
    VelunE2eTest::SetUp();
    if (HasFatalFailure()) return;
    // The download folder sits alone in a folder of its own, so that anything written beside
    // it shows; the program finds it through the user-dirs file, as on a desktop.
    place = os::join_path(work(), "place");
    downloads = os::join_path(place, "downloads");
    const std::string config = os::join_path(work(), "config");
    ASSERT_TRUE(os::create_folders(place));
    ASSERT_TRUE(os::create_folders(config));
    ASSERT_TRUE(os::write_file(os::join_path(config, "user-dirs.dirs"),
                               "XDG_DOWNLOAD_DIR=\"" + downloads + "\"\n"));
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }

  std::string log() { return os::read_file(os::join_path(work(), "velun.log")).value_or(""); }
  std::size_t lines_with(const std::string& text) {
    const std::string all = log();
    std::size_t count = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }
  // The program's line for a download it refused, whose address starts with address.
  bool refused(const std::string& address) {
    return wait_for([&] { return lines_with("velun: download refused: " + address) > 0; }, 60s);
  }
  // The program's line for a saved download, then the file's bytes.
  std::optional<std::string> saved(const std::string& name) {
    const std::string path = os::join_path(downloads, name);
    if (!wait_for([&] { return lines_with("velun: download saved: " + path + "\n") > 0; }, 60s))
      return std::nullopt;
    return os::read_file(path).value_or("<unreadable>");
  }
  // Opens a window at address through the control socket.
  void open(const std::string& address) {
    EXPECT_EQ(control(Json{{"open", address}}), R"({"ok":true})") << address;
  }
  // A download needs the user: opens a server page (path: its path) whose link, or Export
  // button, lies over the whole view, and clicks it.
  void click_through(const std::string& page, const std::string& path) {
    const auto loads = loads_of(path).size();
    const auto window = open_through_control(velun(), page);
    ASSERT_FALSE(window.empty()) << page;
    ASSERT_TRUE(wait_for([&] { return loads_of(path).size() > loads; }, 60s)) << page;
    ASSERT_TRUE(click_view(window));
  }
  // The user follows a server page's link to address.
  void follow(const std::string& base, const std::string& address) {
    click_through(base + "/test/link?href=" + query_value(address), "/test/link");
  }
  // The user clicks a server page's Export button: a download link of how (anchor, blob, data).
  void export_from(const std::string& base, const std::string& query) {
    click_through(base + "/test/download?auto=0&" + query, "/test/download");
  }

  std::string place;
  std::string downloads;
};

}  // namespace velun::e2e
