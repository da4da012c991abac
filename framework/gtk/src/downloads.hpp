// Downloads that pages start: each is saved only when the application allows it, written by the
// engine into a new private folder and then moved into the user's download folder under a free
// name; the engine's default (any page writes any name into the folder, replacing what is there)
// never applies.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/report_throttle.hpp"
#include "framework/backend.hpp"
#include "framework/glib_ptr.hpp"
#include "user_presses.hpp"

namespace velun::fw::gtk {

class Downloads {
 public:
  // The web view a download came from, when it is one of ours: its label and last press.
  struct Source {
    Label label;
    Press press;
  };
  using FindSource = std::function<std::optional<Source>(WebKitWebView*)>;

  Downloads(WebKitWebContext* context, BackendHost& host, FindSource find_source);
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;
  // Downloads still running are cancelled and their folders removed.
  ~Downloads();

 private:
  struct Running {
    GObjectPtr<WebKitDownload> download;
    std::vector<SignalConnection> signals;
    bool refused = false;
    bool failed = false;
    // The program's own folder the engine writes into, and the name it writes there.
    std::string private_folder;
    std::string name;
  };

  static void started_cb(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  static gboolean decide_destination_cb(WebKitDownload* download, gchar* suggested, gpointer self);
  static void failed_cb(WebKitDownload* download, GError* error, gpointer self);
  static void finished_cb(WebKitDownload* download, gpointer self);

  // Asks the application (starting: the first time, when the press behind it counts); a refused
  // download is cancelled and told on standard error with the reason.
  bool judge(WebKitDownload* download, Running& running, const char* address, bool starting);
  // One line on standard error, at most about one a second whatever pages do.
  void say(const std::string& text);

  BackendHost& m_host;
  FindSource m_find_source;
  SignalConnection m_started;
  std::map<WebKitDownload*, Running> m_running;
  // A burst, then one a second.
  ReportThrottle m_lines{10, std::chrono::seconds(1)};
};

}  // namespace velun::fw::gtk
