// The text of a system error: the system's description, then " (os error N)".
#pragma once

#include <string>

namespace velun {

std::string os_error_text(int error_number);
// The text of the current errno.
std::string last_os_error_text();

}  // namespace velun
