// The update state, its status record and the announcement of every change to all pages.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/error.hpp"
#include "base/guarded.hpp"
#include "framework/app.hpp"
#include "framework/json.hpp"
#include "framework/updater.hpp"
#include "updates/shared_json.hpp"

namespace velun {

struct UpdateStatus {
  std::string phase;
  std::string installed;
  std::optional<std::string> version;
  SharedJson changelog;
  std::optional<std::string> notes;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> error;
  std::optional<SharedJson> whats_new;
};

// The texts of one status, written once and read by every page and tool that asks until the
// status changes.
struct StatusTexts {
  UpdateStatus status;           // what they were written from
  Result<std::string> declared;  // serialize_update_status
  std::string state;             // the same members in byte order, text not UTF-8 replaced
};

struct UpdatesData {
  UpdateStatus update_status;
  // The texts of update_status when they still match it; any change of the status makes them
  // stale, whoever makes it.
  std::shared_ptr<const StatusTexts> texts;
  std::optional<fw::Release> pending_update;
  // A download-and-install task runs: set when one starts, cleared when it fails (on success
  // the program restarts). Keeps two installations from ever running at once.
  bool install_running = false;
};

class Updates {
 public:
  Updates(std::optional<std::string> home, UpdateStatus status)
      : home_dir(std::move(home)), m_data(UpdatesData{std::move(status), nullptr, std::nullopt}) {}
  const std::optional<std::string> home_dir;  // read without the lock
  // A call that may change the data counts as a change: see changes().
  template <class F>
  decltype(auto) with(F&& f) {
    if constexpr (std::is_invocable_v<F, const UpdatesData&>) {
      return m_data.with(
          [&](const UpdatesData& data) -> decltype(auto) { return std::forward<F>(f)(data); });
    } else {
      return m_data.with([&](UpdatesData& data) -> decltype(auto) {
        // Counted as the lock is let go, after the call's result is made.
        const Counted counted{m_changes};
        return std::forward<F>(f)(data);
      });
    }
  }
  // Grows with every call that may have changed the data: a reader that keeps the status's
  // texts takes them again only when this moved, without the lock.
  [[nodiscard]] std::uint64_t changes() const { return m_changes.load(std::memory_order_acquire); }

 private:
  struct Counted {
    std::atomic<std::uint64_t>& changes;
    ~Counted() { changes.fetch_add(1, std::memory_order_release); }
  };
  Guarded<UpdatesData> m_data;
  std::atomic<std::uint64_t> m_changes{0};
};

// The record's text, members in declared order; fails on text that is not UTF-8.
Result<std::string> serialize_update_status(const UpdateStatus& status);
// The record as a generic value (members in byte order), read back from the text that the
// control socket's state reply carries.
fw::Json serialize_update_status_value(const UpdateStatus& status);
UpdateStatus clone_update_status(const UpdateStatus& status);
UpdateStatus read_update_status(Updates& updates);
UpdateStatus snapshot_update_status(const fw::AppHandle& app);
// The current status's texts: written by the first reader after a change, shared after that.
std::shared_ptr<const StatusTexts> read_status_texts(Updates& updates);
void broadcast_update_status(const fw::AppHandle& app, const UpdateStatus& status);
// The change rule: lock, change, copy, unlock, announce the copy.
template <class F>
void change_update_status(const fw::AppHandle& app, F&& change) {
  UpdateStatus copy = app.state<Updates>().with([&](UpdatesData& data) {
    std::forward<F>(change)(data);
    return clone_update_status(data.update_status);
  });
  broadcast_update_status(app, copy);
}
// "window.dispatchEvent(new CustomEvent('velun-update', { detail: " + json + " }))"
std::string update_event_script(const std::string& json);
// Compact JSON text of a generic value (keys in byte order); fails on text that is not UTF-8.
Result<std::string> compact_json(const fw::Json& value);

void mark_update_installing(const fw::AppHandle& app);
void mark_update_restarting(const fw::AppHandle& app);
void mark_update_failed(const fw::AppHandle& app, const Error& error);

}  // namespace velun
