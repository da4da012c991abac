// A download a page starts, as the application is asked about it.
#pragma once

#include <string>

#include "framework/types.hpp"

namespace velun::fw {

struct DownloadRequest {
  // The address being fetched: the request's when the download starts, the final response's
  // (after redirects) before a file is chosen. The application is asked about both.
  std::string address;
  // The web view whose page started it. The engine does not say which of its frames did.
  Label webview;
};

}  // namespace velun::fw
