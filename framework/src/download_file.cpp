#include "download_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"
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

// The cut never splits a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(text[end])) --end;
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

Result<std::string> reserve_download_file(const std::string& folder, std::string_view suggested) {
  if (auto made = os::create_folders(folder); !made)
    return fail(made.error().wrap("creating the download folder " + folder));
  const std::string name = download_file_name(suggested);
  const auto [stem, extension] = split_extension(name);
  for (int counter = 0; counter <= kMaxCounter; ++counter) {
    const std::string candidate =
        counter == 0
            ? name
            : std::string(stem) + " (" + std::to_string(counter) + ")" + std::string(extension);
    const std::string path = os::join_path(folder, candidate);
    // O_EXCL fails on anything at the path, a dangling symbolic link included.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return fail(Error{last_os_error_text()}.wrap("creating " + path));
  }
  return fail("no free name for " + name + " in " + folder);
}

}  // namespace velun::fw
