/*
 * Works out the program's home folder from the environment, and the path of a socket inside it.
 * When the home path would be too long for a socket, it switches to a fixed-length name in the
 * temporary folder.
 */
#include "common/home.hpp"

#include <cstdint>

#include "os/fs.hpp"
#include "os/text.hpp"

namespace velun {
namespace {

constexpr std::uint64_t FNV_OFFSET_BASIS = 0xcbf29ce484222325ULL;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = FNV_OFFSET_BASIS;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= FNV_PRIME;
  }
  return hash;
}

// Always writes 16 digits, filling from the right, so 0xab becomes 00000000000000ab.
std::string hex16(std::uint64_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[value & 0xf];
    value >>= 4;
  }
  return out;
}

std::string config_folder_under(std::string_view base) {
  return os::join_path(os::join_path(base, ".config"), "velun");
}

}  // namespace

// VELUN_HOME is taken as the folder itself; HOME and USERPROFILE get .config/velun added beneath
// them, tried in that order.
std::optional<std::string> home_folder() {
  if (auto home = os::env("VELUN_HOME")) return home;
  if (auto home = os::env("HOME")) return config_folder_under(*home);
  if (auto profile = os::env("USERPROFILE")) return config_folder_under(*profile);
  return std::nullopt;
}

std::optional<std::string> socket_path(std::string_view file_name, std::string_view short_name) {
  const auto home = home_folder();
  if (!home) return std::nullopt;
  std::string in_home = os::join_path(*home, file_name);
  // The bound is inclusive: a path of exactly 96 bytes is kept in the home.
  if (in_home.size() <= SOCKET_PATH_LIMIT) return in_home;

  // The command-line tool hashes the folder as text, so invalid bytes must become U+FFFD first.
  const std::uint64_t hash = fnv1a_64(os::utf8_lossy(*home));
  // Short name, dash, 16 hex digits and .sock, as in velun-app-<hash>.sock, so the length of the
  // fallback name does not depend on the home's.
  std::string name{short_name};
  name += '-';
  name += hex16(hash);
  name += ".sock";
  const std::string temp = os::env("TMPDIR").value_or("/tmp");
  return os::join_path(temp, name);
}

}  // namespace velun
