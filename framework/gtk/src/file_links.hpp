// Links to local files on web pages. WebKit refuses a file: address asked for by a page of
// another scheme before any navigation policy hears of it, so a script in a world of its own
// watches the user's clicks on such links and names the address to the program.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "framework/glib_ptr.hpp"

namespace velun::fw::gtk {

class FileLinkWatch {
 public:
  // Told the link's file: address on each click the page did not cancel, with the origins of
  // the document clicked in and then of its ancestors.
  using Handler = std::function<void(const std::string& address, std::vector<std::string> origins)>;

  FileLinkWatch(WebKitUserContentManager* content, Handler on_link);
  FileLinkWatch(const FileLinkWatch&) = delete;
  FileLinkWatch& operator=(const FileLinkWatch&) = delete;

 private:
  static void message_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);

  Handler m_on_link;
  SignalConnection m_signal;
};

}  // namespace velun::fw::gtk
