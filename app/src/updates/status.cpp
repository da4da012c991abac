#include "updates/status.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <numeric>
#include <string_view>
#include <utility>

#include "common/json_text.hpp"

namespace velun {
namespace {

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

// One member's JSON text: written here, or the text a SharedJson keeps.
struct MemberText {
  std::string written;
  const std::string* kept = nullptr;
  [[nodiscard]] std::string_view text() const { return kept ? *kept : written; }
};

// How text that is not UTF-8 is written: as a failure, or replaced as the JSON writer does.
enum class Utf8 { Strict, Lossy };

Result<MemberText> text_member(const std::optional<std::string>& text, Utf8 utf8) {
  if (!text) return MemberText{"null"};
  if (utf8 == Utf8::Lossy) return MemberText{dump_json(fw::Json(*text))};
  return MemberText{VELUN_TRY(compact_json(fw::Json(*text)))};
}

Result<MemberText> json_member(const SharedJson& value, Utf8 utf8) {
  const Result<std::string>& text = value.text();
  if (text) return MemberText{{}, &*text};
  if (utf8 == Utf8::Strict) return fail(text.error());
  return MemberText{dump_json(value.value())};
}

MemberText number_member(std::optional<std::uint64_t> number) {
  return MemberText{number ? std::to_string(*number) : std::string("null")};
}

constexpr std::size_t kMemberCount = 9;
// The member names in declared order, the order of the record's own text.
constexpr std::array<std::string_view, kMemberCount> kMemberNames = {
    "phase",      "installed", "version", "changelog", "notes",
    "downloaded", "total",     "error",   "whats_new"};
// The same members in byte order of their names, the order of a generic JSON object.
constexpr std::array<std::size_t, kMemberCount> kByteOrder = [] {
  std::array<std::size_t, kMemberCount> order{};
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [](std::size_t a, std::size_t b) { return kMemberNames[a] < kMemberNames[b]; });
  return order;
}();

// The one writer of the status: its members' texts, in declared order.
Result<std::array<MemberText, kMemberCount>> member_texts(const UpdateStatus& status, Utf8 utf8) {
  // Never destroyed: a worker left running at exit may still be writing a status.
  static const SharedJson& kNull = *new SharedJson();
  return std::array<MemberText, kMemberCount>{
      VELUN_TRY(text_member(status.phase, utf8)),
      VELUN_TRY(text_member(status.installed, utf8)),
      VELUN_TRY(text_member(status.version, utf8)),
      VELUN_TRY(json_member(status.changelog, utf8)),
      VELUN_TRY(text_member(status.notes, utf8)),
      number_member(status.downloaded),
      number_member(status.total),
      VELUN_TRY(text_member(status.error, utf8)),
      VELUN_TRY(json_member(status.whats_new ? *status.whats_new : kNull, utf8))};
}

std::string object_text(const std::array<MemberText, kMemberCount>& members,
                        const std::array<std::size_t, kMemberCount>& order) {
  std::size_t size = 2;
  for (std::size_t i = 0; i < kMemberCount; ++i)
    size += kMemberNames[i].size() + members[i].text().size() + 4;
  std::string out;
  out.reserve(size);
  out += '{';
  for (std::size_t i : order) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += kMemberNames[i];
    out += "\":";
    out += members[i].text();
  }
  out += '}';
  return out;
}

constexpr std::array<std::size_t, kMemberCount> kDeclaredOrder = [] {
  std::array<std::size_t, kMemberCount> order{};
  std::iota(order.begin(), order.end(), std::size_t{0});
  return order;
}();

// The record as a generic JSON object would be written: members in byte order, text that is not
// UTF-8 replaced.
std::string serialize_state_text(const UpdateStatus& status) {
  return object_text(*member_texts(status, Utf8::Lossy), kByteOrder);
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
  return object_text(VELUN_TRY(member_texts(status, Utf8::Strict)), kDeclaredOrder);
}

fw::Json serialize_update_status_value(const UpdateStatus& status) {
  return fw::Json::parse(serialize_state_text(status));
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
