/*
 * Path helpers and thin wrappers around POSIX file calls, each failure returned as a Result that
 * carries the system error text. components splits paths on slashes for same_path and
 * create_folders. read_link grows its buffer until readlink fits. read_file and write_file work
 * through an owned Fd opened close-on-exec.
 */
#include "os/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/os_error.hpp"
#include "os/fd.hpp"

namespace velun::os {
namespace {

// Empty pieces are dropped, so "//a///b/" gives {"a", "b"}. Whether the path starts with a slash
// is not recorded here; same_path and create_folders check that themselves.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    const std::size_t end = std::min(path.find('/', i), path.size());
    parts.push_back(path.substr(i, end - i));
    i = end;
  }
  return parts;
}

Result<std::string> read_link(const std::string& path) {
  // readlink writes no terminator, so the count it returns is taken as the length. The buffer
  // grows 256, 512, 1024 and so on until a result is shorter than the buffer.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return fail(last_os_error_text());
    // A result that fills the buffer may have been cut short.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out{folder};
  if (!out.empty() && !out.ends_with('/')) out += '/';
  out += name;
  return out;
}

std::optional<std::string> parent_folder(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // In "/etc" the only slash is the first character, so the parent is the root "/" and not an
  // empty string.
  if (slash == 0) return std::string("/");
  return std::string(path.substr(0, slash));
}

Result<std::string> canonical_path(const std::string& path) {
  // realpath with a null buffer allocates the result with malloc; the unique_ptr hands it back to
  // free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return fail(last_os_error_text());
  return std::string(resolved.get());
}

bool same_path(std::string_view a, std::string_view b) {
  const bool a_absolute = a.starts_with('/');
  const bool b_absolute = b.starts_with('/');
  return a_absolute == b_absolute && components(a) == components(b);
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<void> create_folders(const std::string& path, mode_t mode) {
  // Each component is appended in turn and created. For "/a/b", mkdir is tried on "/a" and then on
  // "/a/b", and a folder already present at any step is accepted.
  std::string prefix = path.starts_with('/') ? "/" : "";
  for (auto part : components(path)) {
    prefix += part;
    if (::mkdir(prefix.c_str(), mode) != 0) {
      const int error = errno;
      struct stat info {};
      if (error != EEXIST) return fail(os_error_text(error));
      // Something already there must be a folder (or a link to one) for the next step to work.
      if (::stat(prefix.c_str(), &info) != 0) return fail(last_os_error_text());
      if (!S_ISDIR(info.st_mode)) return fail(os_error_text(ENOTDIR));
    }
    prefix += '/';
  }
  return {};
}

Result<std::string> read_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(last_os_error_text());
  std::string out;
  VELUN_TRY(read_to_end(fd, out));
  return out;
}

Result<void> write_file(const std::string& path, std::string_view bytes) {
  // The umask narrows 0666. An existing file is truncated before anything is written, so after a
  // failed write it may hold only part of the bytes.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail(last_os_error_text());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // close() is where some file systems report a failed write.
  if (::close(fd.release()) != 0 && errno != EINTR) return fail(last_os_error_text());
  return {};
}

Result<void> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

Result<std::string> executable_path() { return read_link("/proc/self/exe"); }

Result<std::string> process_executable(pid_t pid) {
  return read_link("/proc/" + std::to_string(pid) + "/exe");
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace velun::os
