// Small value types shared by the framework interface.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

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
