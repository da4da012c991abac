// Where the symbolic links of an update archive lead once everything is unpacked.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velun::fw::updater_detail {

Error outside_error(std::string_view path);

// Records every entry of an archive (paths relative to the unpack folder, already free of ".."),
// in archive order, and judges each link against the final tree: a link is followed through the
// archive's own links, and a part the archive does not hold counts as a folder, so a link that
// does not resolve yet is judged by where it would lead once that part exists.
class ArchiveLinks {
 public:
  void add_link(const std::string& path, std::string_view target);
  // A hard link to a symbolic link is that link again, read from the hard link's own folder.
  void add_hard_link(const std::string& path, const std::string& target);
  // A folder or file replaces whatever link stood at its path.
  void add_other(const std::string& path);

  // Judges the entry added last, if it is a link, against the entries known so far: a link that
  // already leads out fails before anything is written through it.
  [[nodiscard]] Result<void> check_last() const;
  // Judges every link against the whole archive. Fails with the first link that leads out of the
  // folder, is absolute, or never ends.
  [[nodiscard]] Result<void> check_inside() const;

 private:
  [[nodiscard]] Result<void> check_link(const std::string& path, std::string_view target) const;

  std::map<std::string, std::string, std::less<>> m_links;  // path -> target text
  std::string m_last;
};

}  // namespace velun::fw::updater_detail
