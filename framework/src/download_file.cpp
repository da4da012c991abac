#include "download_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/os_error.hpp"
#include "os/fd.hpp"
#include "os/fs.hpp"

namespace velun::fw {
namespace {

// Leaves room for " (9999)" within the system's 255-byte limit.
constexpr std::size_t kMaxNameBytes = 200;
// A longer tail after the last dot is not kept whole when the name is cut.
constexpr std::size_t kMaxExtensionBytes = 16;
constexpr int kMaxCounter = 9999;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// ASCII controls, DEL, and the C1 controls as UTF-8 (C2 80 to C2 9F).
std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string_view trimmed(std::string_view name) {
  for (;;) {
    const auto before = name.size();
    while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.size() == before) return name;
  }
}

// The cut never splits a UTF-8 sequence. A sequence is at most four bytes, so it backs off over
// at most three continuation bytes: more are stray bytes, cut where they stand.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && max_bytes - end < 3 && is_continuation(text[end])) --end;
  if (is_continuation(text[end])) end = max_bytes;
  return text.substr(0, end);
}

// Stem and extension (with its dot); no extension when the only dot leads.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string capped(std::string_view name) {
  if (name.size() <= kMaxNameBytes) return std::string(name);
  auto [stem, extension] = split_extension(name);
  if (extension.size() > kMaxExtensionBytes) {
    stem = name;
    extension = {};
  }
  std::string out(utf8_prefix(stem, kMaxNameBytes - extension.size()));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + std::string(extension);
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  const std::string clean = without_controls(suggested);
  std::string name = capped(trimmed(clean));
  return name.empty() ? "download" : name;
}

Result<std::string> make_private_folder(const std::string& folder) {
  if (auto made = os::create_folders(folder); !made)
    return fail(made.error().wrap("creating the download folder " + folder));
  // mkdtemp makes a new folder, mode 0700, and fails on anything already at its name.
  std::string path = os::join_path(folder, ".velun-download-XXXXXX");
  if (::mkdtemp(path.data()) == nullptr)
    return fail(Error{last_os_error_text()}.wrap("creating a folder in " + folder));
  return path;
}

Result<std::string> move_into_place(const std::string& from, const std::string& name,
                                    const std::string& folder) {
  os::Fd source(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!source) return fail(Error{last_os_error_text()}.wrap("opening " + from));
  {
    os::Fd file(::openat(source.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0)
      return fail(Error{last_os_error_text()}.wrap("opening the downloaded " + name));
    if (!S_ISREG(status.st_mode)) return fail("the downloaded " + name + " is not a plain file");
    // Never executable, never writable by others, whatever the engine and the umask made.
    if (::fchmod(file.get(), status.st_mode & 0644) != 0)
      return fail(Error{last_os_error_text()}.wrap("setting the mode of " + name));
  }
  if (auto made = os::create_folders(folder); !made)
    return fail(made.error().wrap("creating the download folder " + folder));
  os::Fd target(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!target) return fail(Error{last_os_error_text()}.wrap("opening " + folder));
  const auto [stem, extension] = split_extension(name);
  bool linking = false;
  for (int counter = 0; counter <= kMaxCounter; ++counter) {
    const std::string candidate =
        counter == 0
            ? name
            : std::string(stem) + " (" + std::to_string(counter) + ")" + std::string(extension);
    // Neither call replaces or follows anything at the name: both fail on what is there, a
    // dangling symbolic link included.
    int moved = -1;
    if (!linking) {
      moved = ::renameat2(source.get(), name.c_str(), target.get(), candidate.c_str(),
                          RENAME_NOREPLACE);
      // A file system without the flag: a new hard link, then the old name goes.
      if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) linking = true;
    }
    if (linking) {
      moved = ::linkat(source.get(), name.c_str(), target.get(), candidate.c_str(), 0);
      if (moved == 0) (void)::unlinkat(source.get(), name.c_str(), 0);
    }
    if (moved == 0) return os::join_path(folder, candidate);
    if (errno != EEXIST)
      return fail(Error{last_os_error_text()}.wrap("moving " + name + " into " + folder));
  }
  return fail("no free name for " + name + " in " + folder);
}

void remove_private_folder(const std::string& path) {
  os::Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  // The engine writes plain files only; what it left of a failed or cancelled download goes.
  if (DIR* entries = ::fdopendir(::dup(folder.get()))) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(entries);
    for (const auto& name : names) (void)::unlinkat(folder.get(), name.c_str(), 0);
  }
  (void)::rmdir(path.c_str());
}

}  // namespace velun::fw
