// Small value types shared by the framework interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velun::fw {

using Label = std::string;

struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Regular: a normal desktop program. Accessory: in no task bar, windows not focused on map.
// Prohibited: as accessory, and never takes focus.
enum class ActivationPolicy { Regular, Accessory, Prohibited };

enum class PageLoad { Started, Finished };
enum class NewWindowResponse { Allow, Deny };

// How long a real press stands behind what a page does with it. Browsers keep a press for 1 to
// 5 seconds; 5 lets a server page's button first fetch what it then downloads or opens, while a
// press from earlier, or one a page sat on, counts for nothing.
inline constexpr std::chrono::seconds kUserPressLifetime{5};

// A navigation or new-window request as the web view reports it.
struct NavigationRequest {
  std::string address;
  // The engine counts it as the user's doing (a click or a key, and what the page ran while
  // handling it).
  bool user_gesture = false;
  // The number of the last real press (a button, or a key that counts) the view received before
  // the request, counted across the whole program; 0 when it received none or the program has
  // called into the page since. One press can stand behind several requests; the number tells
  // them apart from the next press's.
  std::uint64_t user_input = 0;
  // The serialized origins of the requesting document and then of its ancestors, when the
  // view knows them; empty otherwise.
  std::vector<std::string> origins;
  // When user_input was pressed.
  std::chrono::steady_clock::time_point user_input_at{};
};

// Window events delivered to the window-event listener.
struct CloseRequested {};
struct Destroyed {};
struct Focused {
  bool focused;
};
using WindowEvent = std::variant<CloseRequested, Destroyed, Focused>;

// Run events delivered to the run-event handler.
struct ExitEvent {};
class ExitRequested {
 public:
  explicit ExitRequested(std::optional<int> code) : m_code(code) {}
  [[nodiscard]] std::optional<int> code() const { return m_code; }
  void prevent() { m_prevented = true; }
  [[nodiscard]] bool prevented() const { return m_prevented; }

 private:
  std::optional<int> m_code;
  bool m_prevented = false;
};
struct ReadyEvent {};
struct ReopenEvent {
  bool has_visible_windows;
};
using RunEvent = std::variant<ExitEvent, ExitRequested, ReadyEvent, ReopenEvent>;

struct MenuEvent {
  std::string id;
};

}  // namespace velun::fw
