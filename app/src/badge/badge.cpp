/*
 * Keeps an attention count per window label in Badge state and shows their sum as the badge of the
 * app's first listed window; each change edits the map under the state's guard, then recomputes
 * the badge.
 */
#include "badge/badge.hpp"

namespace velun {

void set_window_attention(const fw::Webview& view, Badge& state, std::int64_t count) {
  auto window = view.window();
  if (!window) return;
  // A negative count is stored as zero.
  state.with([&](BadgeData& data) { data.counts[window->label()] = count > 0 ? count : 0; });
  refresh_dock_badge(view.app(), state);
}

void refresh_dock_badge(const fw::AppHandle& app, Badge& state) {
  auto total = state.with([](const BadgeData& data) {
    // Added modulo 2^64: a sum past the largest signed value reads as not positive.
    std::uint64_t sum = 0;
    for (const auto& [label, count] : data.counts) sum += static_cast<std::uint64_t>(count);
    return static_cast<std::int64_t>(sum);
  });
  auto windows = app.windows();
  // With no window open, no badge is set; a sum of zero or less clears the badge.
  if (windows.empty()) return;
  (void)windows.front().set_badge_count(total > 0 ? std::optional(total) : std::nullopt);
}

void forget_window_attention(const fw::AppHandle& app, const std::string& label) {
  auto& state = app.state<Badge>();
  state.with([&](BadgeData& data) { data.counts.erase(label); });
  refresh_dock_badge(app, state);
}

}  // namespace velun
