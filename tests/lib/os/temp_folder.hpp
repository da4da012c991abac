// The os tests use the shared temporary folder under their own namespace.
#pragma once

#include "support/scratch.hpp"

namespace velun::os::testing {
using velun::testing::TempFolder;
}  // namespace velun::os::testing
