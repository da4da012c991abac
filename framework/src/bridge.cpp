// The page bridge, core side: the scripts every frame gets, and the handling of the messages the
// bridge world posts. The origin a call is judged by is the posting document's own, read in a
// script world that page scripts cannot reach; the answer goes back to that document only.
#include <atomic>

#include "app_core.hpp"
#include "base/report.hpp"
#include "framework/bridge_text.hpp"
#include "framework/embedded.hpp"
#include "url/url.hpp"

namespace velun::fw {

namespace {

// Distinct origins and command names remembered per web view; a page inventing names cannot
// grow the memo.
constexpr std::size_t kMaxRememberedOrigins = 16;
constexpr std::size_t kMaxRememberedCommands = 64;

constexpr std::string_view kStartDragging = "plugin:window|start_dragging";
constexpr std::string_view kToggleMaximize = "plugin:window|internal_toggle_maximize";

constexpr std::string_view kCallEvent = "velun-bridge-call";
constexpr std::string_view kAnswerEvent = "velun-bridge-answer";

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A serialized origin as the access checker takes it: the embedded pages are local, anything
// else is remote with the origin as an address ("null", an opaque origin, matches no pattern).
CallOrigin call_origin(std::string_view origin) {
  auto parsed = url::Url::parse(origin);
  if (parsed && parsed->scheme() == kEmbeddedScheme && parsed->host() == kEmbeddedHost)
    return CallOrigin{true, {}};
  return CallOrigin{false, parsed ? std::string(origin) + "/" : std::string(origin)};
}

std::string not_found(const std::string& command) { return "Command " + command + " not found"; }

// The JSON reader's refusal as the page sees it.
std::string malformed(const std::string& reason) {
  if (reason.find("surrogate") != std::string::npos) return std::string(kLoneSurrogate);
  return "the page call is not valid JSON: " + reason;
}

void replace_all(std::string& script, std::string_view marker, std::string_view value) {
  for (auto at = script.find(marker); at != std::string::npos;
       at = script.find(marker, at + value.size()))
    script.replace(at, marker.size(), value);
}

void fill_common(std::string& script) {
  replace_all(script, "@GLOBAL@", kBridgeGlobal);
  replace_all(script, "@CALL@", kCallEvent);
  replace_all(script, "@ANSWER@", kAnswerEvent);
  replace_all(script, "@HANDLER@", kBridgeHandler);
  replace_all(script, "@LIMIT@", std::to_string(kMaxCallBytes));
  replace_all(script, "@TOO_LARGE@", kCallTooLarge);
}

}  // namespace

std::string page_bridge_script() {
  // Everything the bridge uses is taken before any page script runs; what a page changes later
  // only breaks its own calls.
  std::string script = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "@GLOBAL@")) return;
  var doc = document;
  var listen = EventTarget.prototype.addEventListener;
  var unlisten = EventTarget.prototype.removeEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var next = 1;
  var bridge = {};
  Object.defineProperty(bridge, "invoke", { value: function (cmd, args) {
    return new Promise(function (resolve, reject) {
      var text = stringify({ cmd: String(cmd), payload: args === undefined ? {} : args });
      // Bytes are never fewer than UTF-16 units, so this refuses only calls the host would.
      if (text.length > @LIMIT@) { reject("@TOO_LARGE@"); return; }
      var id = next++;
      // The answer comes as its own event type and the host's text untouched: a large answer
      // is parsed where it lies, never copied to strip a prefix.
      var type = "@ANSWER@-" + id;
      function settle(event) {
        var answer = event.detail;
        if (typeof answer !== "string") return;
        unlisten.call(doc, type, settle);
        var value;
        try { value = parse(answer.slice(1)); } catch (e) { reject(String(e)); return; }
        (answer.charAt(0) === "1" ? resolve : reject)(value);
      }
      listen.call(doc, type, settle);
      // The bridge world cancels the event when it takes the call.
      if (dispatch.call(doc, new Custom("@CALL@", { detail: id + " " + text, cancelable: true }))) {
        unlisten.call(doc, type, settle);
        reject("the page bridge is not available in this document");
      }
    });
  } });
  Object.defineProperty(window, "@GLOBAL@", { value: Object.freeze(bridge) });
})();
)JS";
  fill_common(script);
  return script;
}

std::string world_bridge_script(const std::string& invoke_key) {
  std::string script = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.@HANDLER@;
  if (!handler) return;
  var key = "@KEY@";
  var doc = document;
  var Custom = CustomEvent;
  doc.addEventListener("@CALL@", function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") return;
    var space = detail.indexOf(" ");
    if (space < 1) return;
    event.preventDefault();
    var type = "@ANSWER@-" + detail.slice(0, space);
    function answer(text) {
      doc.dispatchEvent(new Custom(type, { detail: text }));
    }
    function fail(error) {
      answer("0" + JSON.stringify(String(error && error.message ? error.message : error)));
    }
    var sent;
    try {
      // A framed document is judged with every document around it.
      var origins = [self.origin].concat(Array.from(location.ancestorOrigins || [])).join(" ");
      sent = handler.postMessage(key + "\n" + origins + "\n" + detail.slice(space + 1));
    } catch (e) {
      fail(e);
      return;
    }
    sent.then(function (reply) {
      if (typeof reply === "string") answer(reply); else fail("the page call went unanswered");
    }, fail);
  });
})();
)JS";
  replace_all(script, "@KEY@", invoke_key);
  fill_common(script);
  return script;
}

std::optional<BridgeMessage> split_bridge_message(std::string_view body) {
  const auto first = body.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = body.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto origins = body.substr(first + 1, second - first - 1);
  const auto space = origins.find(' ');
  return BridgeMessage{
      body.substr(0, first), origins.substr(0, space),
      space == std::string_view::npos ? std::string_view() : origins.substr(space + 1),
      body.substr(second + 1)};
}

std::string answer_text(bool ok, const Json& value) {
  std::string text = ok ? "1" : "0";
  text += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return text;
}

std::string answer_text_for_json(std::string_view json_text) {
  std::string text;
  text.reserve(json_text.size() + 1);
  text += '1';
  text += json_text;
  return text;
}

std::optional<ParsedAnswer> parse_answer_text(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  Json value = Json::parse(text.substr(1), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return ParsedAnswer{text[0] == '1', std::move(value)};
}

// Released unanswered, the way back is given up; answered, its delivery has released it.
struct AppCore::ReplyTicket {
  ReplyTicket(std::weak_ptr<AppCore> owner, std::uint64_t number)
      : core(std::move(owner)), id(number) {}
  ReplyTicket(const ReplyTicket&) = delete;
  ReplyTicket& operator=(const ReplyTicket&) = delete;
  ~ReplyTicket() {
    if (answered) return;
    if (auto owner = core.lock()) owner->release_reply(id);
  }
  std::weak_ptr<AppCore> core;
  std::uint64_t id;
  std::atomic<bool> answered{false};
};

void AppCore::bridge_message(const Label& webview, const std::string& body,
                             std::unique_ptr<PageReply> reply) {
  auto refuse = [&reply](std::string_view text) {
    reply->send(std::make_shared<const std::string>(answer_text(false, Json(text))));
  };
  if (body.size() > kMaxCallBytes + 256) return refuse(kCallTooLarge);
  auto message = split_bridge_message(body);
  if (!message) return refuse("the page call is malformed");
  if (!same_key(message->key, m_invoke_key)) {
    report_error("dropped a page call with a wrong invoke key");
    return refuse(kWrongKey);
  }
  if (message->call.size() > kMaxCallBytes) return refuse(kCallTooLarge);
  Json call;
  try {
    call = Json::parse(message->call);
  } catch (const Json::exception& error) {
    return refuse(malformed(error.what()));
  }
  auto command = call.is_object() ? call.find("cmd") : call.end();
  if (command == call.end() || !command->is_string())
    return refuse("the page call names no command");
  Json args = Json::object();
  if (auto payload = call.find("payload"); payload != call.end()) args = std::move(*payload);

  auto window = window_of(webview);
  if (!window) return;  // the view is going away; its page will not hear back

  // The way back stays on the main thread; the resolver carries only its number, and a
  // ticket that gives it up once the last copy of the resolver is gone unanswered. An answered
  // call's delivery releases it, so the common case queues nothing more.
  const std::uint64_t id = ++m_next_reply;
  m_replies.emplace(id, PendingReply{webview, std::move(reply)});
  auto ticket = std::make_shared<ReplyTicket>(weak_from_this(), id);
  Resolver resolver(
      [ticket](bool ok, Json value) {
        ticket->answered = true;
        if (auto core = ticket->core.lock()) core->answer_page(ticket->id, answer_text(ok, value));
      },
      [ticket](std::shared_ptr<const std::string> json_text) {
        ticket->answered = true;
        if (auto core = ticket->core.lock())
          core->answer_page_json(ticket->id, std::move(json_text));
      });
  const std::string& name = command->get_ref<const std::string&>();
  const std::string origin(message->origin);
  // A document has no more rights than the documents it is framed in: a foreign page must not
  // run a server page's commands by framing it.
  std::vector<std::string> ancestors;
  for (auto rest = message->ancestors; !rest.empty();) {
    const auto space = rest.find(' ');
    ancestors.emplace_back(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  bool allowed = call_allowed(webview, *window, origin, name);
  for (const auto& ancestor : ancestors)
    allowed = allowed && call_allowed(webview, *window, ancestor, name);
  if (!allowed) {
    resolver.reject("Command " + name + " not allowed by ACL");
    return;
  }
  run_command(webview, *window, name, origin, std::move(ancestors), std::move(args),
              std::move(resolver));
}

// The decision depends only on the policy and the call, so it is remembered per web view and
// calling document's origin: a page that calls often pays for the parse and the pattern tests
// once.
bool AppCore::call_allowed(const Label& webview, const Label& window, const std::string& origin,
                           const std::string& command) {
  {
    std::lock_guard lock(m_registry_mutex);
    if (auto memo = m_registry.access.find(webview); memo != m_registry.access.end()) {
      if (auto known = memo->second.find(origin); known != memo->second.end()) {
        if (auto found = known->second.find(command); found != known->second.end())
          return found->second;
      }
    }
  }
  const auto& checker = m_context.access_checker;
  const bool granted =
      checker && (checker->check(command, window, webview, call_origin(origin)).has_value() ||
                  (!checker->policy().own_commands_checked && !command.starts_with("plugin:")));
  std::lock_guard lock(m_registry_mutex);
  if (!m_registry.webviews.contains(webview)) return granted;
  AccessMemo& memo = m_registry.access[webview];
  if (!memo.contains(origin) && memo.size() >= kMaxRememberedOrigins) memo.clear();
  auto& commands = memo[origin];
  if (commands.size() < kMaxRememberedCommands) commands.emplace(command, granted);
  return granted;
}

void AppCore::run_command(const Label& webview, const Label& window, std::string command,
                          std::string origin, std::vector<std::string> ancestors, Json args,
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
  Invoke call{command,
              std::move(args),
              false,
              Webview(handle(), webview),
              std::move(resolver),
              std::move(origin),
              std::move(ancestors)};
  if (!m_handlers.invoke(std::move(call))) keep.reject(not_found(command));
}

template <class AnswerText>
void AppCore::deliver_answer(std::uint64_t id, AnswerText answer_text) {
  auto deliver = [this, id, answer_text = std::move(answer_text)]() mutable {
    auto found = m_replies.find(id);
    if (found == m_replies.end()) return;
    // A view that went away takes no answer; its way back is only released.
    if (has_webview(found->second.webview)) found->second.reply->send(answer_text());
    m_replies.erase(found);
  };
  if (is_main_thread()) {
    deliver();
    return;
  }
  (void)post(std::move(deliver));
}

void AppCore::answer_page(std::uint64_t id, std::string text) {
  deliver_answer(id, [text = std::move(text)]() mutable {
    return std::make_shared<const std::string>(std::move(text));
  });
}

void AppCore::answer_page_json(std::uint64_t id, std::shared_ptr<const std::string> json_text) {
  deliver_answer(id, [this, json_text = std::move(json_text)] {
    // The same living text (owner and address) as last time: its answer text is still right.
    auto last = m_last_json_answer.lock();
    const bool same = last && last.get() == json_text.get() && !last.owner_before(json_text) &&
                      !json_text.owner_before(last);
    if (!same) {
      m_last_answer_text = std::make_shared<const std::string>(answer_text_for_json(*json_text));
      m_last_json_answer = json_text;
    }
    return m_last_answer_text;
  });
}

void AppCore::release_reply(std::uint64_t id) {
  // Always queued: an answer posted just before still goes first.
  (void)post([this, id] { m_replies.erase(id); });
}

}  // namespace velun::fw
