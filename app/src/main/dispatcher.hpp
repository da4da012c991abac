#pragma once

#include "framework/app.hpp"

namespace velun {

// The invoke handler: true when the command is one of the program's fifteen.
bool dispatch_command(fw::Invoke call);

}  // namespace velun
