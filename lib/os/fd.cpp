#include "os/fd.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace velun::os {

void Fd::reset(int fd) {
  // On Linux the descriptor is released even when close() reports EINTR, so it is never retried.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

Result<void> read_to_end(const Fd& fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) return {};
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace velun::os
