// Where a download is written: a new file of its own in the download folder, under the name the
// page suggested made harmless, never a file that was there before.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velun::fw {

// The suggested name's last path component without control characters, leading dots and
// surrounding blanks, at most a little over 200 bytes; "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

// Creates the folder when missing, then a new empty file in it under the cleaned name, or under
// the first free "stem (N).ext", with O_EXCL so that nothing that exists is opened or replaced.
// The file's path.
[[nodiscard]] Result<std::string> reserve_download_file(const std::string& folder,
                                                        std::string_view suggested);

}  // namespace velun::fw
