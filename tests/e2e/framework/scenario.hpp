// One run of a small application on the GTK backend under Xvfb: it opens a window with an
// embedded page, drives the page bridge, child web views, the menu keys, the badge and the
// window's close, and records what it saw for the tests to check.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/json.hpp"

namespace velun::e2e {

struct Size {
  int width = 0;
  int height = 0;
};

struct Observations {
  bool ran = false;
  bool timed_out = false;
  std::string failure;  // a step that could not be carried out
  int exit_code = -1;

  // Page bridge: the steps that reached the invoke handler, and what the page got back.
  std::set<std::string> steps;
  std::optional<fw::Json> answer_seen_by_page;
  std::string remote_page_title;  // "denied:<error>" or "granted"

  // New-window requests as the handler saw them, and the windows that existed afterwards.
  std::vector<std::string> new_window_requests;
  std::size_t windows_after_new_window = 0;

  // Child web views.
  std::optional<bool> red_on_top_at_first;  // the later child covers the earlier one
  std::string pixels_at_first;              // the last two colours read, for a failure
  std::optional<bool> blue_on_top_after_raise;
  Size inner_before_resize;
  Size inner_after_resize;
  std::map<std::string, Size> page_sizes;  // by page colour, last reported
  std::map<std::string, Size> page_sizes_before_resize;
  std::map<std::string, Size> page_sizes_after_resize;

  std::set<std::string> menu_events;
  bool zoomed_in = false;
  bool dialog_shown = false;

  // Window lifecycle, in order: "close-requested", "destroyed", "webview-destroyed:<label>".
  std::vector<std::string> lifecycle;

  std::string badge_monitor_output;
  bool session_bus = false;

  double first_load_ms = 0;
  long pss_one_window_kib = 0;
  long pss_with_children_kib = 0;
};

// Runs the application once per process and returns what it saw.
const Observations& run_scenario();

}  // namespace velun::e2e
