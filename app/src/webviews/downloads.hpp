// Which downloads are saved: only those of the server's own pages.
#pragma once

#include "framework/app.hpp"

namespace velun {

// True for an address of the server (its base, its second address, "localhost" on its port), a
// blob: address made by one of its pages, and a data: address while the web view shows a server
// page. Anything else, and everything before the server has answered, is refused.
bool allow_download(const fw::AppHandle& app, const fw::DownloadRequest& request);

}  // namespace velun
