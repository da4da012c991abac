#include "updates/status.hpp"

#include <exception>
#include <utility>

#include "common/json_text.hpp"

namespace velun {
namespace {

fw::Json optional_text(const std::optional<std::string>& text) {
  return text ? fw::Json(*text) : fw::Json(nullptr);
}

bool same_record(const std::optional<SharedJson>& a, const std::optional<SharedJson>& b) {
  return a.has_value() == b.has_value() && (!a || a->shares(*b));
}

// Equal statuses write equal texts. The JSON values are compared by identity: a replaced change
// log counts as a change even when it holds the same releases.
bool same_status(const UpdateStatus& a, const UpdateStatus& b) {
  return a.phase == b.phase && a.installed == b.installed && a.version == b.version &&
         a.changelog.shares(b.changelog) && a.notes == b.notes && a.downloaded == b.downloaded &&
         a.total == b.total && a.error == b.error && same_record(a.whats_new, b.whats_new);
}

// As the JSON writer would write the value inside a larger one: text that is not UTF-8 replaced.
void append_lossy(std::string& out, const SharedJson& value) {
  if (const auto& text = value.text()) {
    out += *text;
  } else {
    out += dump_json(value.value());
  }
}

void append_lossy(std::string& out, const std::optional<std::string>& text) {
  out += text ? dump_json(fw::Json(*text)) : std::string("null");
}

// serialize_update_status_value written compactly, without building the tree: the members in
// byte order of their keys.
std::string serialize_state_text(const UpdateStatus& status) {
  std::string out;
  const auto& changelog = status.changelog.text();
  out.reserve((changelog ? changelog->size() : 0) + 512);
  out += "{\"changelog\":";
  append_lossy(out, status.changelog);
  out += ",\"downloaded\":";
  out += std::to_string(status.downloaded);
  out += ",\"error\":";
  append_lossy(out, status.error);
  out += ",\"installed\":";
  out += dump_json(fw::Json(status.installed));
  out += ",\"notes\":";
  append_lossy(out, status.notes);
  out += ",\"phase\":";
  out += dump_json(fw::Json(status.phase));
  out += ",\"total\":";
  out += status.total ? std::to_string(*status.total) : std::string("null");
  out += ",\"version\":";
  append_lossy(out, status.version);
  out += ",\"whats_new\":";
  if (status.whats_new) {
    append_lossy(out, *status.whats_new);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

std::shared_ptr<const StatusTexts> write_status_texts(UpdateStatus status) {
  auto texts = std::make_shared<StatusTexts>();
  texts->declared = serialize_update_status(status);
  texts->state = serialize_state_text(status);
  texts->status = std::move(status);
  return texts;
}

// The texts of a copy taken under the lock: the shared ones when they are still current, else
// written now, outside the lock, and kept when the status has not changed meanwhile.
std::shared_ptr<const StatusTexts> texts_of(Updates& updates, const UpdateStatus* copy) {
  std::optional<UpdateStatus> fresh;
  auto kept = updates.with([&](const UpdatesData& data) -> std::shared_ptr<const StatusTexts> {
    const UpdateStatus& wanted = copy ? *copy : data.update_status;
    if (data.texts && same_status(data.texts->status, wanted)) return data.texts;
    if (!copy) fresh = clone_update_status(data.update_status);
    return nullptr;
  });
  if (kept) return kept;
  auto texts = write_status_texts(copy ? clone_update_status(*copy) : std::move(*fresh));
  updates.with([&](UpdatesData& data) {
    if (same_status(texts->status, data.update_status)) data.texts = texts;
  });
  return texts;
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
  return updates.with(
      [](const UpdatesData& data) { return clone_update_status(data.update_status); });
}

UpdateStatus snapshot_update_status(const fw::AppHandle& app) {
  return read_update_status(app.state<Updates>());
}

std::string update_event_script(const std::string& json) {
  return "window.dispatchEvent(new CustomEvent('velun-update', { detail: " + json + " }))";
}

std::shared_ptr<const StatusTexts> read_status_texts(Updates& updates) {
  return texts_of(updates, nullptr);
}

void broadcast_update_status(const fw::AppHandle& app, const UpdateStatus& status) {
  // The texts written for the announcement are the ones the next readers get.
  auto* updates = app.try_state<Updates>();
  const auto texts =
      updates ? texts_of(*updates, &status) : write_status_texts(clone_update_status(status));
  if (!texts->declared) return;
  const std::string script = update_event_script(*texts->declared);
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
