#include "main/dispatcher.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "badge/badge.hpp"
#include "key/key.hpp"
#include "server/connection.hpp"
#include "state/server_address.hpp"
#include "state/windows_state.hpp"
#include "tab_views/tab_views.hpp"
#include "updates/status.hpp"
#include "updates/update_ops.hpp"
#include "updates/update_window.hpp"
#include "windows/pickers.hpp"
#include "windows/server_outcome.hpp"

namespace velun {

namespace {

using fw::Json;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

// How the JSON reader names a value it did not expect.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    default:
      return "bytes";
  }
}

Result<const Json*> member(const fw::Invoke& call, std::string_view key) {
  if (call.raw_bytes) {
    return fail(invalid_args(key, call.command,
                             "command " + call.command + " expected a value for key " +
                                 std::string(key) + " but the IPC call used a bytes payload"));
  }
  if (call.args.is_object()) {
    auto found = call.args.find(key);
    if (found != call.args.end()) return &*found;
  }
  return fail(invalid_args(
      key, call.command, "command " + call.command + " missing required key " + std::string(key)));
}

Error invalid_type(const fw::Invoke& call, std::string_view key, const Json& value,
                   std::string_view expected) {
  return Error{
      invalid_args(key, call.command,
                   "invalid type: " + describe(value) + ", expected " + std::string(expected))};
}

Result<std::string> string_arg(const fw::Invoke& call, std::string_view key) {
  const Json* value = VELUN_TRY(member(call, key));
  if (!value->is_string()) return fail(invalid_type(call, key, *value, "a string"));
  return value->get<std::string>();
}

Result<bool> bool_arg(const fw::Invoke& call, std::string_view key) {
  const Json* value = VELUN_TRY(member(call, key));
  if (!value->is_boolean()) return fail(invalid_type(call, key, *value, "a boolean"));
  return value->get<bool>();
}

Result<std::int64_t> i64_arg(const fw::Invoke& call, std::string_view key) {
  const Json* value = VELUN_TRY(member(call, key));
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(invalid_args(key, call.command,
                               "invalid value: integer `" + value->dump() + "`, expected i64"));
    }
    return static_cast<std::int64_t>(number);
  }
  if (!value->is_number_integer()) return fail(invalid_type(call, key, *value, "i64"));
  return value->get<std::int64_t>();
}

template <class T>
Result<T*> state_arg(const fw::Invoke& call, std::string_view name) {
  if (auto* state = call.webview.app().try_state<T>()) return state;
  return fail("state not managed for field `" + std::string(name) + "` on command `" +
              call.command + "`. You must call `.manage()` before using this command");
}

// Answers with the value, or with the first parameter error.
void answer(const fw::Invoke& call, const Result<Json>& result) {
  if (result) {
    call.resolver.resolve(*result);
  } else {
    call.resolver.reject(result.error().text);
  }
}

void server_retry(const fw::AppHandle& app) {
  app.state<Windows>().with([](WindowsData& data) { data.server = NotAnswered{}; });
  for (const auto& webview : app.webviews()) {
    if (is_start_page_url(webview.url())) {
      (void)webview.eval("window.velunStarting && window.velunStarting()");
    }
  }
  start_server_connection(app, post_apply_server_outcome_task);
}

bool window_full_screen(const fw::Webview& webview) {
  auto window = webview.window();
  if (!window) return false;
  auto full = window->is_fullscreen();
  return full && *full;
}

Result<Json> run_sync(const fw::Invoke& call) {
  const auto& app = call.webview.app();
  const std::string& name = call.command;
  if (name == "update_state") {
    auto* updates = VELUN_TRY(state_arg<Updates>(call, "updates"));
    // The record keeps its declared member order; its text is written once per change.
    const auto texts = read_status_texts(*updates);
    if (texts->declared) {
      // Shares the text with the record: no copy per call.
      call.resolver.resolve_json_text(std::shared_ptr<const std::string>(texts, &*texts->declared));
      return Json(nullptr);  // already answered: the resolver ignores a second answer
    }
    return serialize_update_status_value(texts->status);
  }
  if (name == "update_check") {
    start_update_check(app, true);
    return Json(nullptr);
  }
  if (name == "update_close") return Json(close_update_window(app));
  if (name == "close_window") {
    close_calling_window(call.webview);
    return Json(nullptr);
  }
  if (name == "server_retry") {
    server_retry(app);
    return Json(nullptr);
  }
  if (name == "tab_view_own") {
    auto* views = VELUN_TRY(state_arg<TabViews>(call, "views"));
    auto tab = VELUN_TRY(string_arg(call, "tab"));
    claim_tab_view(call.webview, *views, tab);
    return Json(nullptr);
  }
  if (name == "set_attention") {
    auto* badge = VELUN_TRY(state_arg<Badge>(call, "badge"));
    auto count = VELUN_TRY(i64_arg(call, "count"));
    set_window_attention(call.webview, *badge, count);
    return Json(nullptr);
  }
  if (name == "update_install") {
    start_update_install(app);
    return Json(nullptr);
  }
  if (name == "update_dismiss") {
    dismiss_whats_new(app);
    return Json(nullptr);
  }
  if (name == "tab_view_front") {
    if (auto window = call.webview.window()) show_tab_view(*window, call.webview);
    return Json(nullptr);
  }
  if (name == "tab_view_close") {
    auto tab = VELUN_TRY(string_arg(call, "tab"));
    close_tab_view(call.webview, tab);
    return Json(nullptr);
  }
  // window_full_screen
  return Json(window_full_screen(call.webview));
}

void run_async(const fw::Invoke& call) {
  const std::string& name = call.command;
  if (name == "app_key") {
    app_key(call.webview, call.origin, call.resolver);
    return;
  }
  if (name == "update_open") {
    auto whats_new = bool_arg(call, "whatsNew");
    if (!whats_new) return call.resolver.reject(whats_new.error().text);
    open_update_window(call.webview.app(), *whats_new);
    return call.resolver.resolve(nullptr);
  }
  // tab_view_show
  auto result = [&]() -> Result<Json> {
    auto tab = VELUN_TRY(string_arg(call, "tab"));
    auto address = VELUN_TRY(string_arg(call, "address"));
    auto close = VELUN_TRY(bool_arg(call, "close"));
    VELUN_TRY(tab_view_show(call.webview, tab, address, close));
    return Json(nullptr);
  }();
  answer(call, result);
}

struct Command {
  std::string_view name;
  bool async;
};

constexpr std::array<Command, 15> kCommands{{
    {"app_key", true},
    {"update_open", true},
    {"update_state", false},
    {"update_check", false},
    {"update_close", false},
    {"close_window", false},
    {"server_retry", false},
    {"tab_view_own", false},
    {"set_attention", false},
    {"tab_view_show", true},
    {"update_install", false},
    {"update_dismiss", false},
    {"tab_view_front", false},
    {"tab_view_close", false},
    {"window_full_screen", false},
}};

}  // namespace

bool dispatch_command(fw::Invoke call) {
  const Command* command = nullptr;
  for (const auto& candidate : kCommands) {
    if (candidate.name == call.command) command = &candidate;
  }
  if (!command) return false;
  if (!command->async) {
    answer(call, run_sync(call));
    return true;
  }
  // Nothing waits for or cancels the task; it answers the page when it ends.
  auto app = call.webview.app();
  app.runtime().spawn([call = std::move(call)] { run_async(call); });
  return true;
}

}  // namespace velun
