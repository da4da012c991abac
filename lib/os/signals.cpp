/*
 * Sets SIGPIPE to be ignored for the whole process, with an empty handler mask.
 */
#include "os/signals.hpp"

#include <csignal>

namespace velun::os {

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace velun::os
