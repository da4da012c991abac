// What one request line of the control socket asks for.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velun {

struct ControlRequest {
  enum class Kind { Info, Update, Open, Raise, None };
  Kind kind = Kind::None;
  std::string argument;  // the update's action, or the address to open
};

// The request of a line that holds a JSON object: the first of "info" true, "update" text, "open"
// text and "raise" true among its members (a member given twice counts with its last value); None
// for any other JSON value. The failure is the reader's description of text that is not JSON.
[[nodiscard]] Result<ControlRequest> read_control_request(std::string_view line);

}  // namespace velun
