// The steps of an install: unpacking the archive into a fresh folder and swapping it in.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velun::fw::updater_detail {

// Unpacks a gzip-compressed tar into `folder` (an existing, empty, canonical folder). An entry
// that would land outside it (absolute path, "..", a link leading out) fails the whole unpack.
[[nodiscard]] Result<void> unpack_archive(std::string_view archive, const std::string& folder);

enum class SwapMode {
  Exchange,   // one atomic exchange, moving aside only when the file system refuses it
  MoveAside,  // always move the old folder aside first (the fallback, kept callable for tests)
};

// Unpacks the archive next to the install folder and puts it in the install folder's place.
// When `program` is not empty, the unpacked content must hold a file of that name (the program
// that the restart starts). On failure the install folder is left as it was and no temporary
// folder remains.
[[nodiscard]] Result<void> install_archive(std::string_view archive,
                                           const std::string& install_folder, SwapMode mode,
                                           std::string_view program = {});

}  // namespace velun::fw::updater_detail
