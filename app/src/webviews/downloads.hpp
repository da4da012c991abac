// Which downloads are saved: only those of the server's own pages, each behind a press of the
// user's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/error.hpp"
#include "base/guarded.hpp"
#include "framework/app.hpp"

namespace velun {

// Downloads one press may start: an Export that saves a file or two, not a stream of them.
inline constexpr std::size_t kDownloadsPerPress = 3;
// Downloads the whole program may start within a minute, whatever the presses.
inline constexpr std::size_t kDownloadsPerMinute = 20;

// The managed state behind the download rule.
struct DownloadGateData {
  std::uint64_t press = 0;   // the last press that started a download
  std::size_t of_press = 0;  // how many it started
  std::deque<std::chrono::steady_clock::time_point> recent;
};
struct DownloadGate : Guarded<DownloadGateData> {};

// Saved: an address of the server (its base, its second address, "localhost" on its port), a
// blob: address made by one of its pages, and a data: address while the web view shows a server
// page; anything else, and everything before the server has answered, is refused. The engine
// does not say which frame asked, so every download, the server's too, also needs a fresh
// press in that view with downloads left (kDownloadsPerPress) and room under the program's
// ceiling. The error says why it was refused.
Result<void> allow_download(const fw::AppHandle& app, const fw::DownloadRequest& request);

}  // namespace velun
