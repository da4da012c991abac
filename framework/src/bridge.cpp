// The page bridge, core side: the script every page gets, and the handling of the messages it
// posts. The page trusts nothing from us but its own answers, and we trust nothing from the page:
// the origin is read from the web view, never from the message.
#include <iostream>

#include "framework/app_core.hpp"
#include "framework/bridge_text.hpp"
#include "framework/embedded.hpp"
#include "url/url.hpp"

namespace velun::fw {

namespace {

// Far above any call a page of this program makes, far below what would hurt to parse.
constexpr std::size_t kMaxMessage = 8 << 20;
// Distinct command names remembered per page; a page inventing names cannot grow the memo.
constexpr std::size_t kMaxRememberedCommands = 64;
// Ids travel back into a script as number literals; keep them exact in JavaScript.
constexpr std::uint64_t kMaxId = (std::uint64_t{1} << 53) - 1;

constexpr std::string_view kStartDragging = "plugin:window|start_dragging";
constexpr std::string_view kToggleMaximize = "plugin:window|internal_toggle_maximize";

std::optional<std::uint64_t> message_id(const Json& message, const char* key) {
  auto found = message.find(key);
  if (found == message.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned()) {
    auto id = found->get<std::uint64_t>();
    return id <= kMaxId ? std::optional(id) : std::nullopt;
  }
  auto id = found->get<std::int64_t>();
  if (id < 0) return std::nullopt;
  return static_cast<std::uint64_t>(id);
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

CallOrigin origin_of(const std::string& address) {
  auto parsed = url::Url::parse(address);
  if (parsed && parsed->scheme() == kEmbeddedScheme && parsed->host() == kEmbeddedHost)
    return CallOrigin{true, {}};
  return CallOrigin{false, address};
}

std::string not_found(const std::string& command) { return "Command " + command + " not found"; }

}  // namespace

std::string bridge_script_for(const std::string& invoke_key) {
  std::string script = R"JS((function () {
  "use strict";
  if (window.@GLOBAL@) return;
  var key = "@KEY@";
  var pending = new Map();
  // A page that replaces another in the same view must not take the earlier page's answers.
  var next = Math.floor(Math.random() * 0x100000) * 0x100000 + 1;
  function settle(entry) {
    pending.delete(entry.callback);
    pending.delete(entry.error);
  }
  var bridge = {};
  Object.defineProperty(bridge, "invoke", { value: function (cmd, args) {
    return new Promise(function (resolve, reject) {
      var entry = { callback: next++, error: next++, resolve: resolve, reject: reject };
      pending.set(entry.callback, entry);
      pending.set(entry.error, entry);
      try {
        var payload = args === undefined ? {} : args;
        window.webkit.messageHandlers.velun.postMessage(JSON.stringify({
          cmd: String(cmd), callback: entry.callback, error: entry.error, key: key,
          payload: payload }));
      } catch (e) {
        settle(entry);
        reject(String(e));
      }
    });
  } });
  Object.defineProperty(bridge, "__answer", { value: function (id, ok, text) {
    var entry = pending.get(id);
    if (!entry) return;
    settle(entry);
    var value;
    try { value = JSON.parse(text); } catch (e) { entry.reject(String(e)); return; }
    (ok ? entry.resolve : entry.reject)(value);
  } });
  Object.defineProperty(window, "@GLOBAL@", { value: Object.freeze(bridge) });
})();
)JS";
  auto replace = [&script](std::string_view marker, std::string_view value) {
    for (auto at = script.find(marker); at != std::string::npos;
         at = script.find(marker, at + value.size()))
      script.replace(at, marker.size(), value);
  };
  replace("@KEY@", invoke_key);
  replace("@GLOBAL@", kBridgeGlobal);
  return script;
}

std::string answer_script(std::uint64_t id, bool ok, const Json& value) {
  return answer_script_for_text(id, ok,
                                value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string answer_script_for_text(std::uint64_t id, bool ok, std::string_view json_text) {
  std::string script = "window.";
  script += kBridgeGlobal;
  script += " && window.";
  script += kBridgeGlobal;
  script += ".__answer(" + std::to_string(id) + (ok ? ", true, " : ", false, ");
  script += js_string_literal(json_text);
  script += ");";
  return script;
}

std::string js_string_literal(std::string_view text) {
  std::string literal =
      Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
  // JSON allows U+2028 and U+2029 raw in strings; older JavaScript did not. Both begin E2 80,
  // which is rare, so the text is only copied piecewise when it occurs.
  std::size_t at = literal.find("\xE2\x80");
  if (at == std::string::npos) return literal;
  std::string out;
  out.reserve(literal.size() + 16);
  std::size_t done = 0;
  for (; at != std::string::npos; at = literal.find("\xE2\x80", at + 2)) {
    if (at + 2 >= literal.size()) break;
    const char last = literal[at + 2];
    if (last != '\xA8' && last != '\xA9') continue;
    out.append(literal, done, at - done);
    out += last == '\xA8' ? "\\u2028" : "\\u2029";
    done = at + 3;
  }
  out.append(literal, done, std::string::npos);
  return out;
}

void AppCore::bridge_message(const Label& webview, const std::string& body) {
  if (body.size() > kMaxMessage) {
    std::cerr << "velun: dropped a page call of " << body.size() << " bytes\n";
    return;
  }
  Json message = Json::parse(body, nullptr, false);
  auto command = message.is_object() ? message.find("cmd") : message.end();
  auto key = message.is_object() ? message.find("key") : message.end();
  auto callback = message.is_object() ? message_id(message, "callback") : std::nullopt;
  auto error = message.is_object() ? message_id(message, "error") : std::nullopt;
  if (!message.is_object() || command == message.end() || !command->is_string() ||
      key == message.end() || !key->is_string() || !callback || !error) {
    std::cerr << "velun: dropped a malformed page call\n";
    return;
  }
  if (!same_key(key->get_ref<const std::string&>(), m_invoke_key)) {
    std::cerr << "velun: dropped a page call with a wrong invoke key\n";
    return;
  }
  Json args = Json::object();
  if (auto payload = message.find("payload"); payload != message.end()) args = std::move(*payload);

  auto window = window_of(webview);
  if (!window) return;  // the view is going away; its page will not hear back
  auto address = m_backend->webview_url(webview);
  if (!address) return;

  std::weak_ptr<AppCore> weak = weak_from_this();
  Resolver resolver(
      [weak, webview, callback = *callback, error = *error](bool ok, Json value) {
        if (auto core = weak.lock()) core->answer_page(webview, ok ? callback : error, ok, value);
      },
      [weak, webview, callback = *callback](std::string json_text) {
        if (auto core = weak.lock()) core->answer_page_text(webview, callback, json_text);
      });
  const std::string& name = command->get_ref<const std::string&>();
  if (!call_allowed(webview, *window, *address, name)) {
    resolver.reject("Command " + name + " not allowed by ACL");
    return;
  }
  run_command(webview, *window, name, std::move(args), std::move(resolver));
}

// The decision depends only on the policy and the call, so it is remembered per page address:
// a page that calls often pays for the address parse and the pattern tests once.
bool AppCore::call_allowed(const Label& webview, const Label& window, const std::string& address,
                           const std::string& command) {
  {
    std::lock_guard lock(m_registry_mutex);
    auto memo = m_registry.access.find(webview);
    if (memo != m_registry.access.end() && memo->second.address == address) {
      if (auto known = memo->second.commands.find(command); known != memo->second.commands.end())
        return known->second;
    }
  }
  const auto& checker = m_context.access_checker;
  const bool granted =
      checker &&
      (checker->check(command, window, webview, origin_of(address)).has_value() ||
       (!checker->policy().own_commands_checked && !command.starts_with("plugin:")));
  std::lock_guard lock(m_registry_mutex);
  if (!m_registry.webviews.contains(webview)) return granted;
  AccessMemo& memo = m_registry.access[webview];
  if (memo.address != address) {
    memo.address = address;
    memo.commands.clear();
  }
  if (memo.commands.size() < kMaxRememberedCommands) memo.commands.emplace(command, granted);
  return granted;
}

void AppCore::run_command(const Label& webview, const Label& window, std::string command, Json args,
                          Resolver resolver) {
  if (command == kStartDragging || command == kToggleMaximize) {
    WindowRequest request = StartDraggingRequest{};
    if (command == kToggleMaximize) request = ToggleMaximizeRequest{};
    auto done = window_request(window, request);
    if (done)
      resolver.resolve(nullptr);
    else
      resolver.reject(done.error().text);
    return;
  }
  if (command.starts_with("plugin:") || !m_handlers.invoke) {
    resolver.reject(not_found(command));
    return;
  }
  Resolver keep = resolver;
  Invoke call{command, std::move(args), false, Webview(handle(), webview), std::move(resolver)};
  if (!m_handlers.invoke(std::move(call))) keep.reject(not_found(command));
}

void AppCore::answer_page(const Label& webview, std::uint64_t id, bool ok, const Json& value) {
  (void)webview_request(webview, EvalRequest{answer_script(id, ok, value)});
}

void AppCore::answer_page_text(const Label& webview, std::uint64_t id, const std::string& json_text) {
  (void)webview_request(webview, EvalRequest{answer_script_for_text(id, true, json_text)});
}

}  // namespace velun::fw

namespace velun::fw {

std::optional<ParsedAnswer> parse_answer_script(std::string_view script) {
  std::string prefix = "window.";
  prefix += kBridgeGlobal;
  prefix += " && window.";
  prefix += kBridgeGlobal;
  prefix += ".__answer(";
  if (!script.starts_with(prefix) || !script.ends_with(");")) return std::nullopt;
  script.remove_prefix(prefix.size());
  script.remove_suffix(2);
  ParsedAnswer answer{0, false, nullptr};
  std::size_t i = 0;
  while (i < script.size() && script[i] >= '0' && script[i] <= '9')
    answer.id = answer.id * 10 + static_cast<std::uint64_t>(script[i++] - '0');
  script.remove_prefix(i);
  if (script.starts_with(", true, ")) {
    answer.ok = true;
    script.remove_prefix(8);
  } else if (script.starts_with(", false, ")) {
    script.remove_prefix(9);
  } else {
    return std::nullopt;
  }
  Json literal = Json::parse(script, nullptr, false);
  if (!literal.is_string()) return std::nullopt;
  answer.value = Json::parse(literal.get<std::string>(), nullptr, false);
  if (answer.value.is_discarded()) return std::nullopt;
  return answer;
}

}  // namespace velun::fw
