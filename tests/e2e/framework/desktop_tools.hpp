// Outside tools the end-to-end tests drive the desktop with: xdotool, ImageMagick, dbus-monitor.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>

namespace velun::e2e {

// Runs a shell command and returns its standard output; none when it fails.
std::optional<std::string> run_command(const std::string& command);

// The X window id of the top-level window with exactly this title.
std::optional<std::string> find_window_id(const std::string& title);

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};
// Takes a screenshot of the window and reads the pixel at (x, y) of it.
std::optional<Rgb> window_pixel(const std::string& window_id, int x, int y);

// A command running in the background with its standard output in a file; stopped when this goes.
class BackgroundCommand {
 public:
  BackgroundCommand(const std::string& command, std::string output_file);
  BackgroundCommand(const BackgroundCommand&) = delete;
  BackgroundCommand& operator=(const BackgroundCommand&) = delete;
  ~BackgroundCommand();

  [[nodiscard]] bool running() const { return m_pid > 0; }
  // Stops it and returns everything it wrote.
  std::string finish();
  // What it wrote so far.
  [[nodiscard]] std::string output() const;

 private:
  pid_t m_pid = -1;
  std::string m_output_file;
};

}  // namespace velun::e2e
