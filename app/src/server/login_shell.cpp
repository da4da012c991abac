// The search path of the user's login shell: the tool is often installed where only a login
// shell's profile puts it on the path, and a program started from the desktop does not see that.
#include <memory>

#include "os/fs.hpp"
#include "os/process.hpp"
#include "os/text.hpp"
#include "server/bounded_run.hpp"
#include "server/locate.hpp"

namespace velun {

std::optional<std::string> search_path_from_shell_output(std::string_view output) {
  const std::string text = os::utf8_lossy(output);
  const auto first = text.find(PATH_MARKER);
  if (first == std::string::npos) return std::nullopt;
  const auto start = first + PATH_MARKER.size();
  const auto second = text.find(PATH_MARKER, start);
  std::string path =
      text.substr(start, second == std::string::npos ? std::string::npos : second - start);
  if (path.empty()) return std::nullopt;
  return path;
}

std::optional<std::string> login_search_path() {
  std::string shell = DEFAULT_LOGIN_SHELL;
  if (auto value = os::env("SHELL"); value && os::is_valid_utf8(*value)) shell = *value;

  os::SpawnOptions options;
  options.argv = {shell, "-ilc", std::string(PATH_COMMAND)};
  options.out = os::Stdio::Pipe;
  auto spawned = os::spawn(options);
  if (!spawned) return std::nullopt;
  auto child = std::make_shared<os::Child>(std::move(*spawned));

  // The output is read only once the shell has ended, as the pipe's end tells nothing about
  // whether a profile script is still running.
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    auto ended = child->try_wait();
    if (!ended) {
      (void)child->kill();
      return std::nullopt;
    }
    if (*ended) break;
    if (std::chrono::steady_clock::now() - started >= LOGIN_SHELL_TIMEOUT) {
      kill_and_reap(*child);
      return std::nullopt;
    }
    os::sleep_for(LOGIN_SHELL_POLL_INTERVAL);
  }

  // A process the shell left behind may keep the pipe open; its output is then given up.
  auto streams = ChildStreams::start(child, true, false);
  if (!streams) return std::nullopt;
  if (!(*streams)->wait_until(std::chrono::steady_clock::now() + LOGIN_SHELL_OUTPUT_LIMIT))
    return std::nullopt;
  auto output = (*streams)->out();
  if (!output) return std::nullopt;
  return search_path_from_shell_output(*output);
}

}  // namespace velun
