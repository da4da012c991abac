#include "updates/status.hpp"

#include <exception>
#include <utility>

namespace velun {
namespace {

fw::Json optional_text(const std::optional<std::string>& text) {
  return text ? fw::Json(*text) : fw::Json(nullptr);
}

}  // namespace

Result<std::string> compact_json(const fw::Json& value) {
  // The writer throws on text that is not valid UTF-8; that becomes an error value here.
  try {
    return value.dump();
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

Result<std::string> serialize_update_status(const UpdateStatus& status) {
  static const Result<std::string> kNull = std::string("null");
  const Result<std::string>& changelog = status.changelog.text();
  const Result<std::string>& whats_new = status.whats_new ? status.whats_new->text() : kNull;
  if (!changelog) return fail(changelog.error());
  if (!whats_new) return fail(whats_new.error());
  // Members in declared order; only the top level is ordered, nested objects keep byte order.
  std::string out;
  out.reserve(changelog->size() + whats_new->size() + 256);
  out += "{\"phase\":";
  out += VELUN_TRY(compact_json(status.phase));
  out += ",\"installed\":";
  out += VELUN_TRY(compact_json(status.installed));
  out += ",\"version\":";
  out += VELUN_TRY(compact_json(optional_text(status.version)));
  out += ",\"changelog\":";
  out += *changelog;
  out += ",\"notes\":";
  out += VELUN_TRY(compact_json(optional_text(status.notes)));
  out += ",\"downloaded\":";
  out += std::to_string(status.downloaded);
  out += ",\"total\":";
  out += status.total ? std::to_string(*status.total) : std::string("null");
  out += ",\"error\":";
  out += VELUN_TRY(compact_json(optional_text(status.error)));
  out += ",\"whats_new\":";
  out += *whats_new;
  out += '}';
  return out;
}

fw::Json serialize_update_status_value(const UpdateStatus& status) {
  fw::Json value = fw::Json::object();
  value["phase"] = status.phase;
  value["installed"] = status.installed;
  value["version"] = optional_text(status.version);
  value["changelog"] = status.changelog.value();
  value["notes"] = optional_text(status.notes);
  value["downloaded"] = status.downloaded;
  value["total"] = status.total ? fw::Json(*status.total) : fw::Json(nullptr);
  value["error"] = optional_text(status.error);
  value["whats_new"] = status.whats_new ? status.whats_new->value() : fw::Json(nullptr);
  return value;
}

UpdateStatus clone_update_status(const UpdateStatus& status) { return status; }

UpdateStatus read_update_status(Updates& updates) {
  return updates.with([](const UpdatesData& data) { return clone_update_status(data.update_status); });
}

UpdateStatus snapshot_update_status(const fw::AppHandle& app) {
  return read_update_status(app.state<Updates>());
}

std::string update_event_script(const std::string& json) {
  return "window.dispatchEvent(new CustomEvent('velun-update', { detail: " + json + " }))";
}

void broadcast_update_status(const fw::AppHandle& app, const UpdateStatus& status) {
  auto json = serialize_update_status(status);
  if (!json) return;
  const std::string script = update_event_script(*json);
  for (const fw::Webview& webview : app.webviews()) {
    (void)webview.eval(script);
  }
}

void mark_update_installing(const fw::AppHandle& app) {
  change_update_status(app, [](UpdatesData& data) { data.update_status.phase = "installing"; });
}

void mark_update_restarting(const fw::AppHandle& app) {
  change_update_status(app, [](UpdatesData& data) { data.update_status.phase = "restarting"; });
}

// Only the download-and-install task fails an installation, and it ends right after, so this is
// also where a new installation becomes possible again.
void mark_update_failed(const fw::AppHandle& app, const Error& error) {
  change_update_status(app, [&](UpdatesData& data) {
    data.update_status.phase = "failed";
    data.update_status.error = error.text;
    data.install_running = false;
  });
}

}  // namespace velun
