// Where a download is written: a new file of its own in the download folder, under the name the
// page suggested made harmless, never over a file that was there before.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velun::fw {

// The suggested name's last path component without control characters, leading dots and
// surrounding blanks, at most a little over 200 bytes; "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

// A download is written by the engine into a new folder of the program's own (mode 0700)
// inside the download folder, where nothing of the user's can be in the way of the files the
// engine writes, then moved into the download folder. Creates the download folder when
// missing, then that private folder; its path.
[[nodiscard]] Result<std::string> make_private_folder(const std::string& folder);

// Moves the plain file name out of the private folder from into folder under name, or under the
// first free "stem (N).ext": never replacing, following or renaming anything there. The file
// loses any execute bit and any write bit for others. The path it got.
[[nodiscard]] Result<std::string> move_into_place(const std::string& from, const std::string& name,
                                                  const std::string& folder);

// Removes a private folder and whatever the engine left in it.
void remove_private_folder(const std::string& path);

}  // namespace velun::fw
