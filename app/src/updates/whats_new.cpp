/*
 * Decides at start-up whether What's new is shown, using three files in the home folder:
 * "app-version" for the version that last ran, "app-update.json" for the record an install leaves,
 * and the presence of "app-started". A stored record naming the running version is used as it is.
 * Otherwise the previous version comes from "app-version" or, after an earlier start without that
 * file, from the embedded change log, and a record is made only when the running version is
 * greater. The record file is then rewritten or removed and "app-version" is set to the running
 * version. The result becomes the `Updates` state in the "idle" phase.
 */
#include "updates/whats_new.hpp"

#include <utility>

#include "config/embedded_blobs.hpp"
#include "os/fs.hpp"
#include "os/text.hpp"

namespace velun {
namespace {

constexpr const char* kVersionFile = "app-version";
constexpr const char* kRecordFile = "app-update.json";
constexpr const char* kStartedFile = "app-started";

std::optional<std::string> read_previous_version(const std::string& home) {
  auto text = os::read_file(os::join_path(home, kVersionFile));
  // A missing or unreadable file, text that is not UTF-8, or blank content all count as no
  // previous version.
  if (!text || !os::is_valid_utf8(*text)) return std::nullopt;
  std::string_view trimmed = os::trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<fw::Json> read_stored_record(const std::string& home) {
  auto text = os::read_file(os::join_path(home, kRecordFile));
  if (!text) return std::nullopt;
  // The file is parsed without exceptions, so a malformed file counts as absent.
  fw::Json parsed = fw::Json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// The version must equal the running one as a string, not by version order, and "from" must be a
// string.
bool is_record_for(const fw::Json& stored, const std::string& installed) {
  if (!stored.is_object()) return false;
  auto version = stored.find("version");
  auto from = stored.find("from");
  return version != stored.end() && version->is_string() &&
         version->get_ref<const std::string&>() == installed && from != stored.end() &&
         from->is_string();
}

// Without "app-version" but after an earlier start: the newest carried release below the
// running version stands for the version that ran before (the later of two equal ones wins).
std::optional<std::string> carried_previous_version(const fw::Json& changelog,
                                                    const std::string& installed) {
  if (!changelog.is_array()) return std::nullopt;
  std::optional<std::string> best;
  for (const fw::Json& release : changelog) {
    if (!release.is_object()) continue;
    auto version = release.find("version");
    if (version == release.end() || !version->is_string()) continue;
    const auto& text = version->get_ref<const std::string&>();
    // Only releases below the running version count. For example, with 2.0.0 running and a log of
    // 1.9.0, 2.0.0 and 1.8.0, the result is 1.9.0.
    if (compare_versions(text, installed) != std::strong_ordering::less) continue;
    if (!best || compare_versions(text, *best) != std::strong_ordering::less) best = text;
  }
  return best;
}

std::optional<fw::Json> decide_record(const std::string& installed, const std::string& home,
                                      const fw::Json& changelog) {
  std::optional<std::string> previous = read_previous_version(home);
  std::optional<fw::Json> stored = read_stored_record(home);
  const bool started = os::exists(os::join_path(home, kStartedFile));

  // A record for this version is kept and written back below, so it stays until it is dismissed.
  if (stored && is_record_for(*stored, installed)) {
    return fill_record_changelog(std::move(*stored), changelog);
  }
  if (!previous) {
    // A start with no "app-version" and no "app-started", or with an empty log, shows nothing.
    if (!started || !changelog.is_array() || changelog.empty()) return std::nullopt;
    previous = carried_previous_version(changelog, installed);
    if (!previous) return std::nullopt;
  }
  // A version that is equal or lower gets no record. For example, previous 1.2.0 with 1.2.0
  // running gives none, while 1.3.0 running gives a record from 1.2.0.
  if (compare_versions(installed, *previous) != std::strong_ordering::greater) return std::nullopt;
  fw::Json record = fw::Json::object();
  // The empty array lets fill_record_changelog put in the embedded log.
  record["changelog"] = fw::Json::array();
  record["from"] = *previous;
  record["version"] = installed;
  return fill_record_changelog(std::move(record), changelog);
}

void rewrite_files(const std::string& installed, const std::string& home,
                   const std::optional<fw::Json>& record) {
  const std::string record_path = os::join_path(home, kRecordFile);
  if (!record) {
    // Without a record, a stale file from an earlier start is removed.
    if (os::exists(record_path)) (void)os::remove_file(record_path);
  } else if (auto text = compact_json(*record)) {
    (void)os::write_file(record_path, *text);
  }
  (void)os::write_file(os::join_path(home, kVersionFile), installed);
}

}  // namespace

fw::Json fill_record_changelog(fw::Json record, const fw::Json& changelog) {
  if (!record.is_object()) return record;
  auto own = record.find("changelog");
  // The record keeps its own change log only if it is a non-empty array; otherwise the embedded
  // log replaces it. A record that is not an object is returned unchanged.
  if (own == record.end() || !own->is_array() || own->empty()) record["changelog"] = changelog;
  return record;
}

std::string_view embedded_changelog() {
  return embedded::bytes_of(embedded::changelog_json, embedded::changelog_json_size);
}

Updates load_updates(const std::string& installed, const std::optional<std::string>& home) {
  // An embedded log that does not parse becomes an empty array.
  fw::Json changelog = fw::Json::parse(embedded_changelog(), nullptr, false);
  if (changelog.is_discarded()) changelog = fw::Json::array();

  std::optional<fw::Json> record;
  // Without a home folder no files are read or written, and there is no record.
  if (home) {
    record = decide_record(installed, *home, changelog);
    rewrite_files(installed, *home, record);
  }

  UpdateStatus status;
  status.phase = "idle";
  status.installed = installed;
  // With a record, the status shows the record's change log, which can be the one an install
  // wrote; otherwise it shows the embedded log.
  status.changelog = record ? (*record)["changelog"] : changelog;
  status.whats_new = std::move(record);
  return Updates(home, std::move(status));
}

}  // namespace velun
