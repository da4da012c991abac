// The default window icon, drawn in code: a rounded teal square with a lighter rim, two white
// bars above two linked white dots, on a transparent canvas. Edges are anti-aliased by
// sampling each pixel on an 8 x 8 grid.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "config/app_context.hpp"

namespace velun {
namespace {

constexpr int kSize = 32;
constexpr int kGrid = 8;

struct Rgb {
  double r, g, b;
};
constexpr Rgb kFill{48, 165, 143};  // #30A58F
constexpr Rgb kRim{50, 173, 150};   // #32AD96
constexpr Rgb kWhite{255, 255, 255};

// Signed distance to the rounded square (26 x 26, corner radius 4, centred): negative inside.
double square_distance(double x, double y) {
  constexpr double kCentre = 16, kHalf = 13, kRadius = 4;
  const double qx = std::abs(x - kCentre) - (kHalf - kRadius);
  const double qy = std::abs(y - kCentre) - (kHalf - kRadius);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - kRadius;
}

bool in_rect(double x, double y, double left, double top, double width, double height) {
  return x >= left && x < left + width && y >= top && y < top + height;
}

double segment_distance(double x, double y, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

// The white marks: two bars in the upper half (5 px in from the square's left edge at x 3),
// two dots in the lower half, the right one 2 px lower, joined by a short bar.
bool is_mark(double x, double y) {
  constexpr double kLeftX = 12.5, kLeftY = 20.5, kRightX = 19.5, kRightY = 22.5, kDot = 3;
  if (in_rect(x, y, 8, 9, 16, 1) || in_rect(x, y, 8, 12, 11, 1)) return true;
  if (std::hypot(x - kLeftX, y - kLeftY) <= kDot) return true;
  if (std::hypot(x - kRightX, y - kRightY) <= kDot) return true;
  return segment_distance(x, y, kLeftX, kLeftY, kRightX, kRightY) <= 0.8;
}

}  // namespace

fw::Icon default_window_icon() {
  fw::Icon icon;
  icon.width = kSize;
  icon.height = kSize;
  icon.rgba.reserve(kSize * kSize * 4);
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      double r = 0, g = 0, b = 0, covered = 0;
      for (int sy = 0; sy < kGrid; ++sy) {
        for (int sx = 0; sx < kGrid; ++sx) {
          const double x = px + (sx + 0.5) / kGrid;
          const double y = py + (sy + 0.5) / kGrid;
          const double d = square_distance(x, y);
          if (d >= 0) continue;
          const Rgb& c = is_mark(x, y) ? kWhite : (d > -1 ? kRim : kFill);
          r += c.r;
          g += c.g;
          b += c.b;
          covered += 1;
        }
      }
      const auto channel = [&](double sum) {
        return static_cast<std::uint8_t>(covered > 0 ? std::lround(sum / covered) : 0);
      };
      icon.rgba.push_back(channel(r));
      icon.rgba.push_back(channel(g));
      icon.rgba.push_back(channel(b));
      icon.rgba.push_back(
          static_cast<std::uint8_t>(std::lround(255.0 * covered / (kGrid * kGrid))));
    }
  }
  return icon;
}

}  // namespace velun
