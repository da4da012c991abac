#include "base/report.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace velun {

void report_error(std::string_view text) {
  std::string line = "velun: ";
  line += text;
  line += '\n';
  std::string_view rest = line;
  // A pipe takes a line this short whole; the loop only serves a long line or a full disk.
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace velun
