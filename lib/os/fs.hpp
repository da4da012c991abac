// Files, folders and paths, as the program needs them. Paths are raw bytes in std::string.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velun::os {

// "/" inserted unless the folder is empty or already ends with "/"; nothing normalised.
std::string join_path(std::string_view folder, std::string_view name);
// The folder part of a path; none when there is no "/" in it.
std::optional<std::string> parent_folder(std::string_view path);

// Absolute path with every symbolic link resolved (realpath).
[[nodiscard]] Result<std::string> canonical_path(const std::string& path);
// Paths equal component by component (repeated and trailing slashes do not count).
bool same_path(std::string_view a, std::string_view b);
// stat() following links succeeds.
bool exists(const std::string& path);
// A regular file after following symbolic links.
bool is_regular_file(const std::string& path);

// mkdir -p with the given mode (before the umask).
[[nodiscard]] Result<void> create_folders(const std::string& path, mode_t mode = 0777);
[[nodiscard]] Result<std::string> read_file(const std::string& path);
// Replaces the file's content (created when missing).
[[nodiscard]] Result<void> write_file(const std::string& path, std::string_view bytes);
[[nodiscard]] Result<void> remove_file(const std::string& path);

// The running executable's path as the system reports it (/proc/self/exe).
[[nodiscard]] Result<std::string> executable_path();
// The executable of another process (/proc/PID/exe).
[[nodiscard]] Result<std::string> process_executable(pid_t pid);

// Environment as raw bytes; none when unset.
std::optional<std::string> env(const char* name);

}  // namespace velun::os
