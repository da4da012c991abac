// Small value types shared by the framework interface.
#pragma once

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

// A navigation or new-window request as the web view reports it.
struct NavigationRequest {
  std::string address;
  // The engine counts it as the user's doing (a click or a key, and what the page ran while
  // handling it).
  bool user_gesture = false;
  // The number of the last real input event (a button or key press) the view received before
  // the request, counted across the whole program; 0 when it received none. One input event
  // can stand behind several requests; the number tells them apart from the next event's.
  std::uint64_t user_input = 0;
  // The serialized origins of the requesting document and then of its ancestors, when the
  // view knows them; empty otherwise.
  std::vector<std::string> origins;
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
