/*
 * Implements behind_mode: a set but empty variable leaves it off.
 */
#include "state/windows_state.hpp"

#include "os/fs.hpp"

namespace velun {

bool behind_mode() {
  auto value = os::env("VELUN_APP_BEHIND");
  return value && !value->empty();
}

}  // namespace velun
