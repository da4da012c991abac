// The leak check of a sanitizer build, for ways out of the process that skip the one at exit.
#pragma once

namespace velun {

// Before _exit() or exec(): in a build with LeakSanitizer, reports what has leaked by now and
// ends the process as a leak found at exit would; nothing in any other build.
void check_leaks_before_leaving();

}  // namespace velun
