// A download a page starts, as the application is asked about it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "framework/types.hpp"

namespace velun::fw {

struct DownloadRequest {
  // The address being fetched: the request's when the download starts, the final response's
  // (after redirects) before a file is chosen. The application is asked about both.
  std::string address;
  // The web view whose page started it. The engine does not say which of its frames did.
  Label webview;
  // True when the download starts, false for the second ask before a file is chosen.
  bool starting = true;
  // The last real press in that view when the download started, as in NavigationRequest.
  std::uint64_t user_input = 0;
  std::chrono::steady_clock::time_point user_input_at{};
};

}  // namespace velun::fw
