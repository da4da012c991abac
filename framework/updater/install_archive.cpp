#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/os_error.hpp"
#include "framework/updater.hpp"
#include "install_steps.hpp"
#include "os/fs.hpp"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace velun::fw::updater_detail {
namespace {

// A folder removed with everything in it when the guard ends, unless released.
class TempFolder {
 public:
  explicit TempFolder(std::string path) : m_path(std::move(path)) {}
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    if (m_path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  [[nodiscard]] const std::string& path() const { return m_path; }
  // Keeps the folder on disk.
  void release() { m_path.clear(); }

 private:
  std::string m_path;
};

Result<std::string> make_temp_folder(const std::string& parent, const std::string& stem) {
  std::string pattern = os::join_path(parent, stem + "-XXXXXX");
  if (!mkdtemp(pattern.data())) {
    return fail("could not create a temporary folder in " + parent + ": " + last_os_error_text());
  }
  return pattern;
}

std::string base_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The swap through the file system's atomic exchange; ENOSYS/EINVAL mean it is not offered.
int exchange_paths(const std::string& a, const std::string& b) {
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(),
                                  static_cast<unsigned>(RENAME_EXCHANGE)));
}

// Moves the old folder aside, the new one into place, and the old one back if that fails.
Result<void> move_aside_and_in(const std::string& fresh, const std::string& install,
                               const std::string& parent, const std::string& stem) {
  TempFolder aside{VELUN_TRY(make_temp_folder(parent, stem + ".previous"))};
  std::string old_copy = os::join_path(aside.path(), base_name(install));
  if (rename(install.c_str(), old_copy.c_str()) != 0) {
    return fail("failed to move the previous app aside: " + last_os_error_text());
  }
  if (rename(fresh.c_str(), install.c_str()) != 0) {
    std::string cause = last_os_error_text();
    if (rename(old_copy.c_str(), install.c_str()) != 0) {
      // The old copy must survive: keep its folder instead of removing it.
      aside.release();
      return fail(
          "failed to install the update and to restore the previous app, which was left at " +
          old_copy);
    }
    return fail("failed to move the new app into place: " + cause);
  }
  return {};
}

}  // namespace

Result<UnpackBudget> unpack_budget(const std::string& folder) {
  struct statvfs disk {};
  if (statvfs(folder.c_str(), &disk) != 0) {
    return fail("could not read the free space of " + folder + ": " + last_os_error_text());
  }
  const std::uint64_t available = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  const std::uint64_t reserve = std::max<std::uint64_t>(available / 10, std::uint64_t{256} << 20);
  return UnpackBudget{available, reserve};
}

Result<void> install_archive(std::string_view archive, const std::string& install_folder,
                             SwapMode mode, std::string_view program) {
  auto install = VELUN_TRY(os::canonical_path(install_folder));
  auto parent = os::parent_folder(install);
  if (!parent || parent->empty()) return fail("Failed to determine updater package extract path.");
  std::string stem = "." + base_name(install) + ".update";

  TempFolder fresh{VELUN_TRY(make_temp_folder(*parent, stem))};
  struct stat install_stat {
  }, fresh_stat{};
  if (stat(install.c_str(), &install_stat) != 0 || stat(fresh.path().c_str(), &fresh_stat) != 0 ||
      install_stat.st_dev != fresh_stat.st_dev)
    return fail("temp directory is not on the same mount point as the app");

  const UnpackBudget budget = VELUN_TRY(unpack_budget(fresh.path()));
  VELUN_TRY(unpack_archive(archive, fresh.path(), budget));
  // Swapping in a folder without the program would leave nothing to restart into.
  if (!program.empty() && !os::is_regular_file(os::join_path(fresh.path(), program))) {
    return fail("the update does not contain the program " + std::string(program));
  }
  if (chmod(fresh.path().c_str(), 0755) != 0) {
    return fail("could not set the permissions of the unpacked update: " + last_os_error_text());
  }

  bool swapped = false;
  if (mode == SwapMode::Exchange) {
    if (exchange_paths(fresh.path(), install) == 0) {
      swapped = true;  // `fresh` now holds the old folder and is removed with it
    } else if (errno != EINVAL && errno != ENOSYS) {
      return fail("failed to move the new app into place: " + last_os_error_text());
    }
  }
  if (!swapped) VELUN_TRY(move_aside_and_in(fresh.path(), install, *parent, stem));

  // Tells file managers and caches that the folder changed; a failure changes nothing.
  utimensat(AT_FDCWD, install.c_str(), nullptr, 0);
  return {};
}

}  // namespace velun::fw::updater_detail

namespace velun::fw {

Result<void> Updater::install(const Release&, std::string_view archive) const {
  auto program = m_executable.substr(m_executable.rfind('/') + 1);
  return updater_detail::install_archive(archive, m_install_folder,
                                         updater_detail::SwapMode::Exchange, program);
}

}  // namespace velun::fw
