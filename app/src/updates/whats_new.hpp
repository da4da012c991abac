// The What's new decision at start-up and the version order it uses.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json.hpp"
#include "semver/compare_versions.hpp"
#include "updates/status.hpp"

namespace velun {

using semver::compare_versions;
fw::Json fill_record_changelog(fw::Json record, const fw::Json& changelog);
// The change log carried in the program (compact JSON text).
std::string_view embedded_changelog();
// Builds the `Updates` state; reads and rewrites the home folder's files.
Updates load_updates(const std::string& installed, const std::optional<std::string>& home);

}  // namespace velun
