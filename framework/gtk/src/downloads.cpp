#include "downloads.hpp"

#include <algorithm>
#include <utility>

#include "base/report.hpp"
#include "download_file.hpp"
#include "os/fs.hpp"

namespace velun::fw::gtk {
namespace {

// Addresses in lines are cut (a data: address can be megabytes long).
constexpr std::size_t kAddressBytes = 160;

std::string shown_address(std::string_view address) {
  std::string out;
  for (char c : address.substr(0, kAddressBytes))
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  if (address.size() > kAddressBytes) out += "...";
  return out;
}

const char* request_address(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// The address that answered, after any redirects.
const char* response_address(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
  return uri ? uri : request_address(download);
}

// The user's download folder; without one the home folder, where the engine puts them too.
std::string download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder && *folder ? folder : g_get_home_dir();
}

}  // namespace

Downloads::Downloads(WebKitWebContext* context, BackendHost& host, FindSource find_source)
    : m_host(host), m_find_source(std::move(find_source)) {
  m_started =
      SignalConnection(context, "download-started", G_CALLBACK(&Downloads::started_cb), this);
}

Downloads::~Downloads() {
  m_started = SignalConnection();
  for (auto& [download, running] : m_running) {
    running.signals.clear();
    webkit_download_cancel(download);
    if (!running.private_folder.empty()) remove_private_folder(running.private_folder);
  }
}

bool Downloads::judge(WebKitDownload* download, Running& running, const char* address,
                      bool starting) {
  auto source = m_find_source(webkit_download_get_web_view(download));
  Result<void> allowed = fail("not started by a web view of the program's");
  if (source) {
    allowed = m_host.download_allowed(
        DownloadRequest{address, source->label, starting, source->press.number, source->press.at});
  }
  if (allowed) return true;
  running.refused = true;
  say("download refused: " + shown_address(address) + ": " + allowed.error().text);
  webkit_download_cancel(download);
  return false;
}

void Downloads::started_cb(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* downloads = static_cast<Downloads*>(self);
  Running& running = downloads->m_running[download];
  running.download = GObjectPtr<WebKitDownload>::retain(download);
  running.signals.emplace_back(download, "decide-destination",
                               G_CALLBACK(&Downloads::decide_destination_cb), self);
  running.signals.emplace_back(download, "failed", G_CALLBACK(&Downloads::failed_cb), self);
  running.signals.emplace_back(download, "finished", G_CALLBACK(&Downloads::finished_cb), self);
  (void)downloads->judge(download, running, request_address(download), true);
}

gboolean Downloads::decide_destination_cb(WebKitDownload* download, gchar* suggested,
                                          gpointer self) {
  auto* downloads = static_cast<Downloads*>(self);
  auto found = downloads->m_running.find(download);
  // Handled in every case: the engine's own choice of a destination never runs.
  if (found == downloads->m_running.end()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  Running& running = found->second;
  if (running.refused || !downloads->judge(download, running, response_address(download), false))
    return TRUE;
  auto folder = make_private_folder(download_folder());
  if (!folder) {
    running.refused = true;
    downloads->say("download not saved: " + folder.error().text);
    webkit_download_cancel(download);
    return TRUE;
  }
  // The engine writes beside its destination (a ".wkdownload" file, replaced with a backup,
  // through any link there): in a new folder of the program's own nothing can be in the way.
  running.private_folder = *folder;
  running.name = download_file_name(suggested ? suggested : "");
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download,
                                  os::join_path(running.private_folder, running.name).c_str());
  return TRUE;
}

void Downloads::failed_cb(WebKitDownload* download, GError* error, gpointer self) {
  auto* downloads = static_cast<Downloads*>(self);
  auto found = downloads->m_running.find(download);
  if (found == downloads->m_running.end() || found->second.refused) return;
  found->second.failed = true;
  downloads->say("download failed: " + shown_address(request_address(download)) + ": " +
                 (error ? error->message : "unknown error"));
}

void Downloads::finished_cb(WebKitDownload* download, gpointer self) {
  auto* downloads = static_cast<Downloads*>(self);
  auto found = downloads->m_running.find(download);
  if (found == downloads->m_running.end()) return;
  // Out of the map first; its handlers are disconnected when it goes at the end of this call.
  Running done = std::move(found->second);
  downloads->m_running.erase(found);
  if (done.private_folder.empty()) return;
  if (!done.refused && !done.failed) {
    auto saved = move_into_place(done.private_folder, done.name, download_folder());
    remove_private_folder(done.private_folder);
    // Only the application's own downloads get here: their lines are not limited.
    if (saved)
      report_error("download saved: " + *saved);
    else
      report_error("download not saved: " + saved.error().text);
    return;
  }
  remove_private_folder(done.private_folder);
}

void Downloads::say(const std::string& text) {
  auto held = m_lines.admit(ReportThrottle::Clock::now());
  if (!held) return;
  std::string line = text;
  if (*held > 0) line += " (" + std::to_string(*held) + " earlier download lines not shown)";
  report_error(line);
}

}  // namespace velun::fw::gtk
