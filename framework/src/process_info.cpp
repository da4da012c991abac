/*
 * Records two facts about the process: the executable's path from /proc/self/exe, kept only when
 * realpath gives back the same string, and a key of 16 bytes from getrandom written as 32 hex
 * digits.
 */
#include "process_info.hpp"

#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/fatal.hpp"
#include "base/os_error.hpp"

namespace velun::fw {

std::string record_executable_path() {
  char target[PATH_MAX + 1];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t length = ::readlink("/proc/self/exe", target, PATH_MAX);
  if (length <= 0) return {};
  std::string linked(target, static_cast<std::size_t>(length));
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(linked.c_str(), nullptr),
                                                       &std::free);
  if (!resolved || linked != resolved.get()) return {};
  return linked;
}

std::string make_invoke_key() {
  std::uint8_t bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may return fewer bytes than asked; the loop fills the rest and retries on EINTR.
    ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without randomness the key would be guessable; the bridge must not run on it.
      fatal("reading random bytes for the invoke key: " + last_os_error_text());
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (auto byte : bytes) {
    // The high nibble comes first: byte 0xA7 gives "a7".
    key += kHex[byte >> 4];
    key += kHex[byte & 0xF];
  }
  return key;
}

}  // namespace velun::fw
