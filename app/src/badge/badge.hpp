// Attention counts per window and the launcher badge that shows their sum.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/guarded.hpp"
#include "framework/app.hpp"

namespace velun {

struct BadgeData {
  std::unordered_map<std::string, std::int64_t> counts;
};
class Badge : public Guarded<BadgeData> {};

void set_window_attention(const fw::Webview& view, Badge& state, std::int64_t count);
void refresh_dock_badge(const fw::AppHandle& app, Badge& state);
void forget_window_attention(const fw::AppHandle& app, const std::string& label);

}  // namespace velun
