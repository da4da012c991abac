#include "base/fatal.hpp"

#include <unistd.h>

#include <string>

namespace velun {

void fatal(std::string_view message) {
  std::string line = "velun: fatal: ";
  line += message;
  line += '\n';
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(101);
}

}  // namespace velun
