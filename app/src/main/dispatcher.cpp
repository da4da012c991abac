/*
 * Routes commands invoked by pages to handlers through a fixed table searched by name. A handler
 * reads its typed arguments from the call's JSON arguments and answers through the call's
 * resolver: with a value, with JSON text, or with an error text. Commands marked async are moved
 * onto a runtime task; the others run on the calling thread. Argument helpers stop at the first
 * missing or mistyped value, and that error alone is the answer.
 */
#include "main/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "badge/badge.hpp"
#include "common/json_text.hpp"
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

// For key tab, command tab_view_close and some reason, this gives "invalid args `tab` for command
// `tab_view_close`: " followed by the reason.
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

// A bytes payload has no keys, so it fails for every key before the arguments are examined.
// Arguments that are not an object, or lack the key, give the missing-key text. The returned
// pointer points into call.args and is valid only while call is.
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

// For the value 5 under a key expecting "a string", the reason reads "invalid type: integer `5`,
// expected a string".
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

// json_int64 takes signed integers and unsigned ones up to the int64 maximum, so negative numbers
// pass. 9223372036854775808 reads as unsigned and gets the invalid value text, while 1.5 or "3"
// get the invalid type text.
Result<std::int64_t> i64_arg(const fw::Invoke& call, std::string_view key) {
  const Json* value = VELUN_TRY(member(call, key));
  if (auto number = json_int64(*value)) return *number;
  // Only an integer past the range is left unread: a value of the right type, too large.
  if (value->is_number_unsigned()) {
    return fail(invalid_args(key, call.command,
                             "invalid value: integer `" + value->dump() + "`, expected i64"));
  }
  return fail(invalid_type(call, key, *value, "i64"));
}

// Looks up state of type T managed by the calling webview's app; name appears only in the error
// text.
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

// Each command's handler, named for it, answers its call: at once or, for the async ones, when
// its work ends.
using Handler = void (*)(const fw::Invoke& call);

// A handler whose body's value (or first error) is the answer.
template <Result<Json> (*Body)(const fw::Invoke&)>
void answering(const fw::Invoke& call) {
  answer(call, Body(call));
}

namespace handlers {

// The calling document's origin comes first, followed by its ancestors' origins. velun::app_key
// answers the resolver itself, possibly later from its own blocking task.
void app_key(const fw::Invoke& call) {
  std::vector<std::string> documents{call.origin};
  documents.insert(documents.end(), call.ancestors.begin(), call.ancestors.end());
  velun::app_key(call.webview, documents, call.resolver);
}

Result<Json> update_open(const fw::Invoke& call) {
  auto whats_new = VELUN_TRY(bool_arg(call, "whatsNew"));
  open_update_window(call.webview.app(), whats_new);
  return Json(nullptr);
}

// Written as a handler rather than a body because it resolves with ready JSON text instead of a
// Json value.
void update_state(const fw::Invoke& call) {
  auto updates = state_arg<Updates>(call, "updates");
  if (!updates) return call.resolver.reject(updates.error().text);
  // The record keeps its declared member order; its text is written once per change. A record
  // holding text that is not UTF-8 has none: its generic form, with that text replaced, answers.
  const auto texts = read_status_texts(**updates);
  // The declared text is preferred when the record has one; otherwise the state text answers.
  const std::string& text = texts->declared ? *texts->declared : texts->state;
  // Shares the text with the record: no copy per call.
  call.resolver.resolve_json_text(std::shared_ptr<const std::string>(texts, &text));
}

Result<Json> update_check(const fw::Invoke& call) {
  start_update_check(call.webview.app(), true);
  return Json(nullptr);
}

Result<Json> update_close(const fw::Invoke& call) {
  return Json(close_update_window(call.webview.app()));
}

Result<Json> close_window(const fw::Invoke& call) {
  close_calling_window(call.webview);
  return Json(nullptr);
}

// The server is marked as not answered before the connection restarts, and each webview on the
// start page is told to show its starting state. The eval results are ignored, and a page lacking
// velunStarting does nothing.
Result<Json> server_retry(const fw::Invoke& call) {
  const auto& app = call.webview.app();
  app.state<Windows>().with([](WindowsData& data) { data.server = NotAnswered{}; });
  for (const auto& webview : app.webviews()) {
    if (is_start_page_url(webview.url())) {
      (void)webview.eval("window.velunStarting && window.velunStarting()");
    }
  }
  start_server_connection(app, post_apply_server_outcome_task);
  return Json(nullptr);
}

// State is read before the argument, so a missing TabViews is reported ahead of a bad tab.
Result<Json> tab_view_own(const fw::Invoke& call) {
  auto* views = VELUN_TRY(state_arg<TabViews>(call, "views"));
  auto tab = VELUN_TRY(string_arg(call, "tab"));
  claim_tab_view(call.webview, *views, tab);
  return Json(nullptr);
}

Result<Json> set_attention(const fw::Invoke& call) {
  auto* badge = VELUN_TRY(state_arg<Badge>(call, "badge"));
  auto count = VELUN_TRY(i64_arg(call, "count"));
  set_window_attention(call.webview, *badge, count);
  return Json(nullptr);
}

// Arguments are read in the order tab, address, close; the first missing or mistyped one is
// reported, and then any error of velun::tab_view_show itself.
Result<Json> tab_view_show(const fw::Invoke& call) {
  auto tab = VELUN_TRY(string_arg(call, "tab"));
  auto address = VELUN_TRY(string_arg(call, "address"));
  auto close = VELUN_TRY(bool_arg(call, "close"));
  VELUN_TRY(velun::tab_view_show(call.webview, tab, address, close));
  return Json(nullptr);
}

Result<Json> update_install(const fw::Invoke& call) {
  start_update_install(call.webview.app());
  return Json(nullptr);
}

Result<Json> update_dismiss(const fw::Invoke& call) {
  dismiss_whats_new(call.webview.app());
  return Json(nullptr);
}

// A webview without a window still gets a null answer.
Result<Json> tab_view_front(const fw::Invoke& call) {
  if (auto window = call.webview.window()) show_tab_view(*window, call.webview);
  return Json(nullptr);
}

Result<Json> tab_view_close(const fw::Invoke& call) {
  auto tab = VELUN_TRY(string_arg(call, "tab"));
  close_tab_view(call.webview, tab);
  return Json(nullptr);
}

// Both a missing window and a failed query answer false rather than an error.
Result<Json> window_full_screen(const fw::Invoke& call) {
  auto window = call.webview.window();
  if (!window) return Json(false);
  auto full = window->is_fullscreen();
  return Json(full && *full);
}

}  // namespace handlers

// One table row: the name a page invokes, whether it runs on a worker, and the handler.
struct Command {
  std::string_view name;
  // Runs on a runtime worker instead of the calling thread.
  bool async;
  Handler run;
};

// Lookup is linear and takes the first match, so names must be unique. Three rows are async:
// app_key, update_open and tab_view_show.
constexpr std::array kCommands{
    Command{"app_key", true, handlers::app_key},
    Command{"update_open", true, answering<handlers::update_open>},
    Command{"update_state", false, handlers::update_state},
    Command{"update_check", false, answering<handlers::update_check>},
    Command{"update_close", false, answering<handlers::update_close>},
    Command{"close_window", false, answering<handlers::close_window>},
    Command{"server_retry", false, answering<handlers::server_retry>},
    Command{"tab_view_own", false, answering<handlers::tab_view_own>},
    Command{"set_attention", false, answering<handlers::set_attention>},
    Command{"tab_view_show", true, answering<handlers::tab_view_show>},
    Command{"update_install", false, answering<handlers::update_install>},
    Command{"update_dismiss", false, answering<handlers::update_dismiss>},
    Command{"tab_view_front", false, answering<handlers::tab_view_front>},
    Command{"tab_view_close", false, answering<handlers::tab_view_close>},
    Command{"window_full_screen", false, answering<handlers::window_full_screen>},
};

// Built at compile time, in table order.
constexpr auto kCommandNames = [] {
  std::array<std::string_view, kCommands.size()> names{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

}  // namespace

// A view over a static array, valid for the life of the program.
std::span<const std::string_view> page_command_names() { return kCommandNames; }

// Returns false only for an unknown name, leaving that call unanswered here. True means the
// handler ran or was scheduled, not that it succeeded.
bool dispatch_command(fw::Invoke call) {
  const auto command = std::ranges::find(kCommands, call.command, &Command::name);
  if (command == kCommands.end()) return false;
  if (!command->async) {
    command->run(call);
    return true;
  }
  // Nothing waits for or cancels the task; it answers the page when it ends.
  auto app = call.webview.app();
  // The app handle was copied out beforehand because call, webview included, is moved into the
  // task; call must not be used after this line.
  app.runtime().spawn([call = std::move(call), run = command->run] { run(call); });
  return true;
}

}  // namespace velun
