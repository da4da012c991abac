// The endpoint address of a check and the release manifest it answers with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "framework/json.hpp"
#include "framework/updater.hpp"

namespace velun::fw::updater_detail {

// What the endpoint placeholders stand for on this machine.
struct Target {
  std::string target = "linux";
  std::string arch;  // from uname, "x86_64" here
  std::string bundle_type = "app";
};

// The machine's architecture as uname names it.
std::string machine_arch();

// Control characters, "+" and non-ASCII bytes percent-encoded.
std::string encode_version_for_url(std::string_view version);

// The four percent-encoded placeholders first, then the four plain ones.
std::string substitute_placeholders(std::string_view endpoint, std::string_view current_version,
                                    const Target& target);

// "linux-x86_64-app", then "linux-x86_64".
std::vector<std::string> platform_keys(const Target& target);

// A date and time in RFC 3339 form ("2024-05-01T12:00:00Z", "...+02:00", fractions allowed).
[[nodiscard]] Result<void> check_rfc3339(std::string_view text);

// The release a manifest announces (whether it is newer is decided by the caller).
[[nodiscard]] Result<Release> parse_manifest(const Json& manifest, const Target& target);

}  // namespace velun::fw::updater_detail
