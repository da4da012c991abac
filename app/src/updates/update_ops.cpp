/*
 * Runs the update flow through the shared `Updates` state. A check builds an updater from the
 * "updater" plugin settings and the running version, then sets the phase to "checking" and later
 * to "offline", "current" or "available", keeping a found release as pending. An install takes
 * that pending release, sets an install flag under the state's lock, and spawns a task. The task
 * downloads with throttled progress announcements, verifies, installs, writes the What's new
 * record into the home folder and restarts. The start functions change the state and spawn the run
 * functions on the runtime, and dismissal deletes the record file and clears `whats_new`.
 */
#include "updates/update_ops.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "os/fs.hpp"
#include "updates/status.hpp"
#include "updates/update_window.hpp"

namespace velun {
namespace {

constexpr const char* kRecordFile = "app-update.json";
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

}  // namespace

Result<fw::Updater> build_updater(const fw::AppHandle& app) {
  const fw::AppContext& context = app.context();
  auto settings = context.app_settings.plugins.find("updater");
  // Without an "updater" entry the config is parsed from an empty object, and a parse error
  // returns early through VELUN_TRY.
  const fw::Json none = fw::Json::object();
  auto config = VELUN_TRY(fw::UpdaterConfig::from_json(
      settings != context.app_settings.plugins.end() ? settings->second : none));
  return fw::Updater::build(std::move(config), context.package_description.package_version,
                            app.executable_path());
}

void start_update_check(const fw::AppHandle& app, bool open_window) {
  // The status already reads "checking", with the previous error gone, before the window opens and
  // the task is spawned.
  change_update_status(app, [](UpdatesData& data) {
    data.update_status.phase = "checking";
    data.update_status.error.reset();
  });
  if (open_window) open_update_window(app, false);
  // The handle is captured by value, so the task keeps its own copy after this call returns.
  app.runtime().spawn([app] { run_update_check(app); });
}

void run_update_check(const fw::AppHandle& app) {
  // Building the updater and checking are folded into one Result, so a failure in either ends as
  // "offline" with that error's text.
  auto outcome = [&]() -> Result<std::optional<fw::Release>> {
    auto updater = VELUN_TRY(build_updater(app));
    return updater.check();
  }();
  change_update_status(app, [&](UpdatesData& data) {
    UpdateStatus& status = data.update_status;
    if (!outcome) {
      status.phase = "offline";
      status.error = outcome.error().text;
      return;
    }
    // An empty optional means the check found nothing newer than the running version.
    if (!*outcome) {
      status.phase = "current";
      return;
    }
    fw::Release& release = **outcome;
    const fw::Json& manifest = release.raw_manifest;
    fw::Json changelog = nullptr;
    if (manifest.is_object()) {
      if (auto it = manifest.find("changelog"); it != manifest.end()) changelog = *it;
    }
    status.phase = "available";
    status.version = release.version;
    status.notes = release.notes;
    // A manifest "changelog" that is absent or not an array leaves the status' change log as it
    // was.
    if (changelog.is_array()) status.changelog = std::move(changelog);
    // The release is moved into the pending slot last, after its version and notes have been
    // copied.
    data.pending_update = std::move(release);
  });
}

// A second request while an installation runs is ignored rather than joined or refused with an
// error: the running task already announces its progress to every page, and two installations
// of the same folder must never overlap. The phase alone cannot tell (a check started during a
// download changes it), so the state keeps its own flag.
void start_update_install(const fw::AppHandle& app) {
  auto& updates = app.state<Updates>();
  std::optional<fw::Release> release =
      updates.with([](const UpdatesData& data) { return data.pending_update; });
  if (!release) {
    start_update_check(app, true);
    return;
  }
  // The flag is tested and set under one lock, so of two racing requests only one starts a task.
  // The status is copied inside that lock, so the broadcast made outside it shows exactly what was
  // set.
  std::optional<UpdateStatus> started =
      updates.with([](UpdatesData& data) -> std::optional<UpdateStatus> {
        if (data.install_running) return std::nullopt;
        data.install_running = true;
        UpdateStatus& status = data.update_status;
        status.phase = "downloading";
        status.downloaded = 0;
        status.total.reset();
        status.error.reset();
        return clone_update_status(status);
      });
  if (!started) return;
  broadcast_update_status(app, *started);
  app.runtime().spawn([app, release = std::move(*release)] { run_update_install(app, release); });
}

void run_update_install(const fw::AppHandle& app, const fw::Release& release) {
  using Clock = std::chrono::steady_clock;
  auto& updates = app.state<Updates>();
  // The clock starts at the call, so the first announcement waits 100 ms. For example, chunks at
  // 30, 60 and 90 ms only add to the counters, and the chunk at 120 ms broadcasts and restarts the
  // interval.
  auto last_announcement = Clock::now();

  auto updater = build_updater(app);
  if (!updater) {
    mark_update_failed(app, updater.error());
    return;
  }
  // The counters change with every chunk; the whole status is copied only when an announcement
  // is due, so a large change log is not copied thousands of times.
  const auto on_chunk = [&](std::size_t chunk, std::optional<std::uint64_t> total) {
    const auto now = Clock::now();
    const bool due = now - last_announcement >= kProgressInterval;
    std::optional<UpdateStatus> copy =
        updates.with([&](UpdatesData& data) -> std::optional<UpdateStatus> {
          data.update_status.downloaded += chunk;
          // The total is replaced on every chunk with whatever the download reports, an unknown
          // size included.
          data.update_status.total = total;
          if (!due) return std::nullopt;
          return clone_update_status(data.update_status);
        });
    if (copy) {
      last_announcement = now;
      broadcast_update_status(app, *copy);
    }
  };
  auto archive = updater->download(release, on_chunk, [] {});
  if (!archive) {
    mark_update_failed(app, archive.error());
    return;
  }
  // From here each step runs only if the one before succeeded: nothing is installed unless it has
  // been verified. Any failure goes to mark_update_failed and ends the task.
  mark_update_installing(app);
  if (auto verified = updater->verify(*archive, release); !verified) {
    mark_update_failed(app, verified.error());
    return;
  }
  if (auto installed = updater->install(release, *archive); !installed) {
    mark_update_failed(app, installed.error());
    return;
  }
  // The record is written before the restart, so the next start finds a record naming the version
  // just installed.
  write_update_record(app);
  mark_update_restarting(app);
  app.restart();
}

void write_update_record(const fw::AppHandle& app) {
  auto& updates = app.state<Updates>();
  // Without a home folder no record is kept.
  if (!updates.home_dir) return;
  fw::Json record = updates.with([](const UpdatesData& data) {
    const UpdateStatus& status = data.update_status;
    fw::Json value = fw::Json::object();
    value["changelog"] = status.changelog.value();
    value["from"] = status.installed;
    // An unset version is written as null, and a record like that never matches a running version
    // at the next start.
    value["version"] = status.version ? fw::Json(*status.version) : fw::Json(nullptr);
    return value;
  });
  // When serialising fails nothing is written, and a failed write is ignored.
  if (auto text = compact_json(record)) {
    (void)os::write_file(os::join_path(*updates.home_dir, kRecordFile), *text);
  }
}

void dismiss_whats_new(const fw::AppHandle& app) {
  auto& updates = app.state<Updates>();
  // Deleting the file keeps the next start from finding the record again.
  if (updates.home_dir) (void)os::remove_file(os::join_path(*updates.home_dir, kRecordFile));
  change_update_status(app, [](UpdatesData& data) { data.update_status.whats_new.reset(); });
}

}  // namespace velun
