#pragma once

namespace velun::os {

// Writes to closed sockets and pipes then fail with EPIPE instead of ending the process.
void ignore_sigpipe();

}  // namespace velun::os
