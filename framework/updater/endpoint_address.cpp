/*
 * Builds the pieces of an updater endpoint address. substitute_placeholders fills
 * {{current_version}}, {{target}}, {{arch}} and {{bundle_type}} in the configured address, in both
 * their raw and percent-encoded spellings, with the version percent-encoded first. platform_keys
 * lists the keys to look a platform up by, the one with the bundle type first, and machine_arch
 * reports the machine name from uname.
 */
#include <sys/utsname.h>

#include "release_manifest.hpp"
#include "url/percent_encode.hpp"

namespace velun::fw::updater_detail {
namespace {

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

std::string machine_arch() {
  utsname name{};
  // A failing uname gives the literal "unknown" rather than an empty architecture.
  if (uname(&name) != 0) return "unknown";
  return name.machine;
}

std::string encode_version_for_url(std::string_view version) {
  std::string out;
  for (char c : version) {
    auto byte = static_cast<unsigned char>(c);
    // Control bytes, DEL, every non-ASCII byte and '+' are percent-encoded; '+' would otherwise
    // read as a space in a query string.
    if (byte < 0x20 || byte == 0x7F || byte >= 0x80 || c == '+') {
      url::percent_encode_byte(byte, out);
    } else {
      out += c;
    }
  }
  return out;
}

std::string substitute_placeholders(std::string_view endpoint, std::string_view current_version,
                                    const Target& target) {
  std::string version = encode_version_for_url(current_version);
  std::string out{endpoint};
  // An address that went through URL encoding may carry the braces as %7B and %7D, so those
  // spellings are filled as well as the plain ones.
  replace_all(out, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(out, "%7B%7Btarget%7D%7D", target.target);
  replace_all(out, "%7B%7Barch%7D%7D", target.arch);
  replace_all(out, "%7B%7Bbundle_type%7D%7D", target.bundle_type);
  replace_all(out, "{{current_version}}", version);
  replace_all(out, "{{target}}", target.target);
  replace_all(out, "{{arch}}", target.arch);
  replace_all(out, "{{bundle_type}}", target.bundle_type);
  return out;
}

std::vector<std::string> platform_keys(const Target& target) {
  std::string base = target.target + "-" + target.arch;
  // For example, target "linux", arch "x86_64" and bundle type "appimage" give
  // "linux-x86_64-appimage" and then "linux-x86_64".
  return {base + "-" + target.bundle_type, base};
}

}  // namespace velun::fw::updater_detail
