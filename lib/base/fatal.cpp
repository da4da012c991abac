/*
 * Reports a message with a "fatal: " prefix, then ends the process at once with _exit(101), which
 * skips atexit handlers; assertion failures add condition, file and line.
 */
#include "base/fatal.hpp"

#include <unistd.h>

#include <string>

#include "base/report.hpp"

namespace velun {

void fatal(std::string_view message) {
  std::string text = "fatal: ";
  text += message;
  report_error(text);
  ::_exit(101);
}

void assertion_failed(const char* condition, const char* file, int line) {
  fatal(std::string("assertion failed: ") + condition + " (" + file + ":" + std::to_string(line) +
        ")");
}

}  // namespace velun
