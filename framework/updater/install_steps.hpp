// The steps of an install: unpacking the archive into a fresh folder and swapping it in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velun::fw::updater_detail {

// Unpacks a gzip-compressed tar into `folder` (an existing, empty, canonical folder). An entry
// that would land outside it (absolute path, "..", a link leading out, judged through the
// archive's own links with the parts it lacks taken as folders), an entry other than a
// folder, a regular file or a link, and entries whose sizes (plus a block each) add up to more
// than `max_bytes` fail the whole unpack.
[[nodiscard]] Result<void> unpack_archive(std::string_view archive, const std::string& folder,
                                          std::uint64_t max_bytes);

// What an unpack may write on a disk: its free space less what is kept back for everything else
// on it. Its failure says both.
struct UnpackBudget {
  std::uint64_t free = 0;
  std::uint64_t kept_back = 0;
  [[nodiscard]] std::uint64_t bytes() const { return free > kept_back ? free - kept_back : 0; }
};
[[nodiscard]] Result<void> unpack_archive(std::string_view archive, const std::string& folder,
                                          const UnpackBudget& budget);

// How much an unpack into `folder` may write: the free space of its file system less a reserve
// of a tenth of it, and at least 256 MiB, for everything else on that disk.
[[nodiscard]] Result<UnpackBudget> unpack_budget(const std::string& folder);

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
