// The update state, its status record and the announcement of every change to all pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "framework/app.hpp"
#include "framework/json.hpp"
#include "framework/updater.hpp"

namespace velun {

struct UpdateStatus {
  std::string phase;
  std::string installed;
  std::optional<std::string> version;
  fw::Json changelog;
  std::optional<std::string> notes;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> error;
  std::optional<fw::Json> whats_new;
};

struct UpdatesData {
  UpdateStatus update_status;
  std::optional<fw::Release> pending_update;
};

class Updates {
 public:
  Updates(std::optional<std::string> home_dir, UpdateStatus status)
      : home_dir(std::move(home_dir)), m_data(UpdatesData{std::move(status), std::nullopt}) {}
  const std::optional<std::string> home_dir;  // read without the lock
  template <class F>
  decltype(auto) with(F&& f) { return m_data.with(std::forward<F>(f)); }

 private:
  Guarded<UpdatesData> m_data;
};

Result<std::string> serialize_update_status(const UpdateStatus& status);  // declared order
fw::Json serialize_update_status_value(const UpdateStatus& status);       // byte order
UpdateStatus clone_update_status(const UpdateStatus& status);
UpdateStatus read_update_status(Updates& updates);
UpdateStatus snapshot_update_status(const fw::AppHandle& app);
void broadcast_update_status(const fw::AppHandle& app, const UpdateStatus& status);
void mark_update_installing(const fw::AppHandle& app);
void mark_update_restarting(const fw::AppHandle& app);
void mark_update_failed(const fw::AppHandle& app, const Error& error);

}  // namespace velun
