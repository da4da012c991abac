#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "archive_links.hpp"
#include "install_steps.hpp"

namespace velun::fw::updater_detail {
namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// What an entry costs beyond its data: its inode and the block a small file still takes. It keeps
// an archive of millions of empty entries within the budget too.
constexpr std::uint64_t kEntryOverhead = 4096;

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The entry's path relative to the unpack folder ("" for the folder itself), or none when it is
// absolute or climbs with "..".
std::optional<std::string> contained_path(std::string_view path) {
  if (path.starts_with('/')) return std::nullopt;
  std::string out;
  for (auto part : components(path)) {
    if (part == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

Result<void> copy_data(archive* reader, archive* writer) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return {};
    if (status < ARCHIVE_WARN)
      return fail("the update archive could not be read: " + archive_text(reader));
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      return fail("the update could not be unpacked: " + archive_text(writer));
    }
  }
}

// A bare limit (kept_back 0) is all the caller knows; a disk's budget says where it came from.
std::string over_budget_text(const UnpackBudget& budget) {
  const std::string spare = std::to_string(budget.bytes());
  if (budget.kept_back == 0)
    return "the unpacked update would take more than the " + spare + " bytes this disk can spare";
  const std::string disk = std::to_string(budget.free) + " bytes free, " +
                           std::to_string(budget.kept_back) +
                           " bytes kept back for everything else on that disk";
  if (budget.bytes() == 0) return "no disk space can be spared for the update: " + disk;
  return "the unpacked update would take more than the " + spare +
         " bytes this disk can spare: " + disk;
}

}  // namespace

Result<void> unpack_archive(std::string_view bytes, const std::string& folder,
                            std::uint64_t max_bytes) {
  return unpack_archive(bytes, folder, UnpackBudget{max_bytes, 0});
}

Result<void> unpack_archive(std::string_view bytes, const std::string& folder,
                            const UnpackBudget& budget) {
  const std::uint64_t max_bytes = budget.bytes();
  std::uint64_t used = 0;
  ArchiveLinks links;
  std::unique_ptr<archive, ReadDeleter> reader{archive_read_new()};
  std::unique_ptr<archive, WriteDeleter> writer{archive_write_disk_new()};
  if (!reader || !writer) return fail("the update could not be unpacked: out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // Entry paths are rewritten to absolute paths inside `folder` (the writer works relative to
  // the process's working folder), so absolute names are refused by the check below instead of
  // by ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return fail("the update archive could not be read: " + archive_text(reader.get()));
  }

  while (true) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      return fail("the update archive could not be read: " + archive_text(reader.get()));
    }
    const char* name = archive_entry_pathname(entry);
    if (!name) return fail("the update archive holds an entry without a name");
    auto relative = contained_path(name);
    if (!relative) return fail(outside_error(name));
    if (relative->empty()) continue;  // the folder itself

    if (const char* hardlink = archive_entry_hardlink(entry)) {
      auto target = contained_path(hardlink);
      if (!target || target->empty()) return fail(outside_error(name));
      links.add_hard_link(*relative, *target);
      archive_entry_copy_hardlink(entry, (folder + "/" + *target).c_str());
    }
    // Device nodes, fifos and sockets have no place in a program folder, and as root the
    // writer would create them.
    // A hard link names an earlier entry, which passed this check itself.
    const auto type = archive_entry_filetype(entry);
    const bool hard_link = archive_entry_hardlink(entry) != nullptr;
    if (!hard_link && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return fail(
          "the update archive holds an entry that is neither a folder, a file nor a link: " +
          std::string(name));
    }
    // Counted before anything is written: an entry whose size would pass the budget fails
    // the unpack before it takes the space.
    const auto declared = archive_entry_size(entry);
    const std::uint64_t cost =
        kEntryOverhead + (declared > 0 ? static_cast<std::uint64_t>(declared) : 0);
    if (cost > max_bytes - used) {
      return fail(over_budget_text(budget));
    }
    used += cost;
    if (type == AE_IFLNK && !hard_link) {
      const char* target = archive_entry_symlink(entry);
      if (!target || *target == '\0' || *target == '/') return fail(outside_error(name));
      links.add_link(*relative, target);
    } else if (!hard_link) {
      links.add_other(*relative);
    }
    VELUN_TRY(links.check_last());
    archive_entry_copy_pathname(entry, (folder + "/" + *relative).c_str());

    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      return fail("the update could not be unpacked: " + archive_text(writer.get()));
    }
    if (archive_entry_size(entry) > 0) VELUN_TRY(copy_data(reader.get(), writer.get()));
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return fail("the update could not be unpacked: " + archive_text(writer.get()));
    }
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
    return fail("the update could not be unpacked: " + archive_text(writer.get()));
  }
  // Judged once every entry is known: a later entry can turn a part of an earlier link's path
  // into a link of its own.
  return links.check_inside();
}

}  // namespace velun::fw::updater_detail
