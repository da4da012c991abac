#include "os/fd.hpp"

#include <unistd.h>

namespace velun::os {

void Fd::reset(int fd) {
  // On Linux the descriptor is released even when close() reports EINTR, so it is never retried.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

}  // namespace velun::os
