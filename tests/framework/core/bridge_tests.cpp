// The page bridge on the host side: key, access check by the calling document's origin, dispatch,
// answers to the calling document only, and bad input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_core.hpp"
#include "framework/bridge_text.hpp"
#include "mock_app.hpp"

namespace velun::fw {
namespace {

using testing::MockApp;

constexpr const char* kServerPage = "http://127.0.0.1:4321/d/abc";

CommandGrant local_grant() {
  return CommandGrant{LocalOrigin{}, {Glob::compile("*").value()}, {}, {}};
}
CommandGrant remote_grant(const char* pattern) {
  return CommandGrant{
      RemoteOrigin{url::UrlPattern::parse(pattern).value()}, {Glob::compile("*").value()}, {}, {}};
}

// An application that takes every call and keeps its resolver, to answer it when the test says.
AppBuilder keeping_resolvers(std::vector<Resolver>& kept) {
  AppBuilder b;
  b.invoke_handler([&kept](Invoke call) {
    kept.push_back(call.resolver);
    return true;
  });
  return b;
}

// The start page and the local server's pages may call everything but server_retry, which only
// the start page may call; "plugin:window|unknown" is granted to show the framework's own refusal.
AppContext bridge_context() {
  AccessPolicy policy;
  for (const char* command :
       {"greet", "later", "text", "twice", "decline", "plugin:window|start_dragging",
        "plugin:window|internal_toggle_maximize", "plugin:window|unknown"}) {
    policy.allowed[command] = {local_grant(), remote_grant("http://127.0.0.1:*/*"),
                               remote_grant("http://localhost:*/*")};
  }
  policy.allowed["server_retry"] = {local_grant()};
  AppContext context;
  context.access_checker = std::make_shared<AccessChecker>(std::move(policy));
  return context;
}

class Bridge : public ::testing::Test {
 protected:
  Bridge() : t(builder(), bridge_context()) { t.open("window-1"); }

  AppBuilder builder() {
    AppBuilder b;
    b.invoke_handler([this](Invoke call) {
      calls.push_back(call.command);
      if (call.command == "greet" || call.command == "server_retry") {
        std::string name = call.args.is_object() ? call.args.value("name", "") : "";
        Json reply = {{"hello", name},
                      {"from", call.webview.label()},
                      {"window", call.webview.window()->label()}};
        call.resolver.resolve(reply);
        return true;
      }
      if (call.command == "later") {
        // Answered from a worker thread, as the program's async commands are.
        call.webview.app().runtime().spawn(
            [resolver = call.resolver] { resolver.reject(std::string("later failed")); });
        return true;
      }
      if (call.command == "text") {
        call.resolver.resolve_json_text(text);
        return true;
      }
      if (call.command == "twice") {
        call.resolver.resolve(1);
        call.resolver.resolve(2);
        call.resolver.reject(std::string("no"));
        return true;
      }
      return false;
    });
    return b;
  }

  std::vector<std::string> calls;
  std::shared_ptr<const std::string> text;  // what "text" answers with
  MockApp t;
};

TEST_F(Bridge, AGrantedCallReachesTheHandlerAndItsAnswerTheCallingDocument) {
  t.mock->drain();
  auto reply = t.mock->bridge_call("window-1", "greet", {{"name", "Ada"}});
  ASSERT_TRUE(reply->answered());
  EXPECT_TRUE(reply->ok());
  EXPECT_EQ(reply->answer_count(), 1);
  EXPECT_EQ(reply->value(), (Json{{"hello", "Ada"}, {"from", "window-1"}, {"window", "window-1"}}));
  EXPECT_TRUE(t.mock->scripts_of("window-1").empty()) << "answers are no scripts";
  // Only a call left unanswered queues a release of its way back on the main loop.
  EXPECT_EQ(t.mock->drain(), 0U) << "a call answered at once leaves nothing queued";
}

TEST_F(Bridge, TheOriginIsTheCallingDocuments) {
  struct Case {
    const char* page;
    const char* command;
    bool granted;
  };
  const Case cases[] = {
      {"app://localhost/index.html", "server_retry", true},
      {"app://localhost/", "greet", true},
      {kServerPage, "greet", true},
      {"http://localhost:8080/", "greet", true},
      {kServerPage, "server_retry", false},
      {"https://127.0.0.1:4321/", "greet", false},
      {"http://192.168.1.5/", "greet", false},
      {"app://elsewhere/index.html", "greet", false},
      {"about:blank", "greet", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " " + c.command);
    calls.clear();
    auto reply = t.mock->bridge_call("window-1", c.command, Json::object(), std::string(c.page));
    ASSERT_TRUE(reply->answered());
    EXPECT_EQ(reply->ok(), c.granted);
    if (!c.granted) {
      EXPECT_EQ(reply->error(), std::string("Command ") + c.command + " not allowed by ACL");
      EXPECT_TRUE(calls.empty()) << "a refused call never reaches the handler";
    }
  }
}

// A frame's call is judged by the frame's own origin and those of the documents around it (the
// bridge world sends them after the frame's), never by what its view shows; the memo of
// decisions never lets one origin's grant pass for another's.
TEST_F(Bridge, FramesAreJudgedByTheirOwnOriginAndTheirAncestors) {
  struct Case {
    const char* view_page;
    const char* frame_origins;
    const char* command;
    bool granted;
  };
  const Case cases[] = {
      {kServerPage, "http://127.0.0.2:4321", "greet", false},
      {kServerPage, "https://evil.example", "greet", false},
      {kServerPage, "null", "greet", false},  // sandboxed or data: frames
      {kServerPage, "http://127.0.0.1:4321", "greet", true},
      {kServerPage, "app://localhost", "server_retry", true},
      {"app://localhost/index.html", "https://evil.example", "server_retry", false},
      {"app://localhost/index.html", "http://localhost:8080", "server_retry", false},
      // A server page framed by another site is that site's to drive: it gets nothing.
      {"https://evil.example/", "http://127.0.0.1:9 https://evil.example", "greet", false},
      {"http://127.0.0.2:4321/", "http://127.0.0.1:4321 http://127.0.0.2:4321", "greet", false},
      {kServerPage, "http://127.0.0.1:4321 http://127.0.0.2:1 http://127.0.0.1:4321", "greet",
       false},
      {kServerPage, "http://127.0.0.1:4321 null", "greet", false},
      {kServerPage, "http://127.0.0.1:4321  http://127.0.0.1:4321", "greet", false},
      {kServerPage, "http://127.0.0.1:4321 http://127.0.0.1:4321", "greet", true},
      {kServerPage, "http://localhost:4321 http://127.0.0.1:4321", "greet", true},
      {"app://localhost/index.html", "app://localhost app://localhost", "server_retry", true},
      {"app://localhost/index.html", "http://127.0.0.1:4321 app://localhost", "server_retry",
       false},
  };
  for (int round = 0; round < 2; ++round) {  // the second round answers from the memo
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.view_page) + " " + c.frame_origins + " " + c.command);
      calls.clear();
      t.mock->commit_document("window-1", c.view_page);
      auto reply = t.mock->frame_call("window-1", c.frame_origins, c.command);
      ASSERT_TRUE(reply->answered());
      EXPECT_EQ(reply->ok(), c.granted);
      if (!c.granted) {
        EXPECT_EQ(reply->error(), std::string("Command ") + c.command + " not allowed by ACL");
        EXPECT_TRUE(calls.empty());
      }
    }
  }
}

TEST_F(Bridge, TheHandlerLearnsTheCallingDocumentsOrigin) {
  std::string seen;
  AppBuilder b;
  b.invoke_handler([&](Invoke call) {
    seen = call.origin;
    call.resolver.resolve(nullptr);
    return true;
  });
  MockApp other(std::move(b), bridge_context());
  other.open("window-1", WebviewUrl::external(kServerPage));
  EXPECT_TRUE(other.mock->bridge_call("window-1", "greet")->ok());
  EXPECT_EQ(seen, "http://127.0.0.1:4321");
  EXPECT_TRUE(other.mock->frame_call("window-1", "http://localhost:1", "greet")->ok());
  EXPECT_EQ(seen, "http://localhost:1");
}

TEST_F(Bridge, ADecisionHoldsOnlyForTheOriginItWasMadeFor) {
  // The same view, its documents moving between a trusted and a foreign origin.
  const std::pair<const char*, bool> steps[] = {
      {kServerPage, true},
      {kServerPage, true},
      {"https://evil.example/", false},
      {"https://evil.example/", false},
      {kServerPage, true},
      {"http://127.0.0.1:4321/other", true},
      {"http://127.0.0.2:4321/d/abc", false},
  };
  for (const auto& [page, granted] : steps) {
    SCOPED_TRACE(page);
    EXPECT_EQ(t.mock->bridge_call("window-1", "greet", {}, std::string(page))->ok(), granted);
  }
  // A page inventing command names is refused each time and changes nothing for the others.
  for (int i = 0; i < 200; ++i) {
    auto name = "made-up-" + std::to_string(i);
    EXPECT_EQ(t.mock->bridge_call("window-1", name, {}, kServerPage)->error(),
              "Command " + name + " not allowed by ACL");
  }
  EXPECT_TRUE(t.mock->bridge_call("window-1", "greet", {}, kServerPage)->ok());
  EXPECT_FALSE(t.mock->bridge_call("window-1", "server_retry", {}, kServerPage)->ok());
  EXPECT_TRUE(t.mock->bridge_call("window-1", "server_retry", {}, "app://localhost/")->ok());
}

TEST_F(Bridge, UngrantedAndDeclinedCommandsAreRefusedWithTheirTexts) {
  EXPECT_EQ(t.mock->bridge_call("window-1", "Greet")->error(), "Command Greet not allowed by ACL");
  EXPECT_EQ(t.mock->bridge_call("window-1", "greet ")->error(),
            "Command greet  not allowed by ACL");
  EXPECT_EQ(t.mock->bridge_call("window-1", "decline")->error(), "Command decline not found");
  EXPECT_EQ(t.mock->bridge_call("window-1", "plugin:window|unknown")->error(),
            "Command plugin:window|unknown not found");
  EXPECT_EQ(calls, (std::vector<std::string>{"decline"}));
}

TEST(BridgePolicy, UncheckedOwnCommandsStillCheckTheFrameworksAndNoPolicyRefusesAll) {
  AccessPolicy unchecked;
  unchecked.own_commands_checked = false;
  AppContext context;
  context.access_checker = std::make_shared<AccessChecker>(std::move(unchecked));
  AppBuilder builder;
  builder.invoke_handler([](Invoke call) {
    call.resolver.resolve(true);
    return true;
  });
  MockApp t(std::move(builder), std::move(context));
  t.open("window-1", WebviewUrl::external("https://example.com/"));
  EXPECT_TRUE(t.mock->bridge_call("window-1", "anything")->ok());
  EXPECT_EQ(t.mock->bridge_call("window-1", "plugin:window|start_dragging")->error(),
            "Command plugin:window|start_dragging not allowed by ACL");

  MockApp bare;  // a context without an access checker
  bare.open("window-1");
  EXPECT_EQ(bare.mock->bridge_call("window-1", "anything")->error(),
            "Command anything not allowed by ACL");
}

TEST_F(Bridge, TheFrameworksWindowCommandsAreHandledByTheCore) {
  auto drag = t.mock->bridge_call("window-1", "plugin:window|start_dragging", {}, kServerPage);
  auto maximize = t.mock->bridge_call("window-1", "plugin:window|internal_toggle_maximize");
  EXPECT_TRUE(drag->ok());
  EXPECT_EQ(drag->value(), nullptr);
  EXPECT_TRUE(maximize->ok());
  EXPECT_EQ(t.mock->requests_of("window-1"),
            (std::vector<std::string>{"StartDragging", "ToggleMaximize"}));
  EXPECT_TRUE(t.mock->window("window-1")->maximized);
  EXPECT_TRUE(calls.empty());
}

// A text answered again is sent without being written again; a new text, even one at the
// address of a released one, is never answered with the old one.
TEST_F(Bridge, AnswersWrittenAsJsonTextFollowTheTextOfEachCall) {
  auto first = std::make_shared<const std::string>("{\"b\":1,\"a\":2}");
  auto second = std::make_shared<const std::string>("[3]");
  const std::vector<std::pair<std::shared_ptr<const std::string>, Json>> steps = {
      {first, Json::parse(*first)},
      {first, Json::parse(*first)},
      {second, Json{3}},
      {first, Json::parse(*first)}};
  for (const auto& [sent, expected] : steps) {
    text = sent;
    auto reply = t.mock->bridge_call("window-1", "text");
    ASSERT_TRUE(reply->answered());
    EXPECT_TRUE(reply->ok());
    EXPECT_EQ(reply->value(), expected);
  }
  text.reset();
  first.reset();
  second.reset();
  for (const char* fresh : {"\"x\"", "\"y\""}) {
    text = std::make_shared<const std::string>(fresh);
    auto reply = t.mock->bridge_call("window-1", "text");
    EXPECT_EQ(reply->value(), Json::parse(fresh));
    text.reset();  // its address is free for the next one
  }
}

TEST_F(Bridge, TheResolverAnswersOnce) {
  auto reply = t.mock->bridge_call("window-1", "twice");
  EXPECT_EQ(reply->answer_count(), 1);
  EXPECT_EQ(reply->value(), 1);
}

TEST_F(Bridge, AnAnswerFromAWorkerIsPostedToTheMainThread) {
  auto reply = t.mock->bridge_call("window-1", "later");
  ASSERT_TRUE(t.mock->drain_until([&] { return reply->answered(); }));
  EXPECT_EQ(reply->error(), "later failed");
}

// The engine hands an answer to the calling document only: once the view has closed, or shows
// another document, the answer goes nowhere, and the later document never sees it.
TEST_F(Bridge, AnAnswerForAGoneDocumentGoesNowhere) {
  std::vector<Resolver> kept;
  MockApp other(keeping_resolvers(kept), bridge_context());
  other.open("window-1", WebviewUrl::external(kServerPage));
  other.open("window-2", WebviewUrl::external(kServerPage));
  auto closed = other.mock->bridge_call("window-1", "greet");
  auto replaced = other.mock->bridge_call("window-2", "greet");
  other.mock->close_window_by_user("window-1");
  other.mock->commit_document("window-2", "http://127.0.0.1:4321/next");
  auto later = other.mock->bridge_call("window-2", "greet");
  std::thread([&] {
    for (const auto& resolver : kept) resolver.resolve(true);
  }).join();
  other.mock->drain();
  EXPECT_FALSE(closed->answered());
  EXPECT_FALSE(replaced->answered());
  EXPECT_EQ(replaced->dropped_count(), 1) << "sent once, to a document that is gone";
  EXPECT_TRUE(later->ok());
  EXPECT_EQ(later->answer_count(), 1);
}

TEST_F(Bridge, AWrongInvokeKeyIsRefusedWithOneLine) {
  ::testing::internal::CaptureStderr();
  auto reply = t.mock->raw_bridge_message(
      "window-1", "0123\nhttp://127.0.0.1:4321\n{\"cmd\":\"greet\",\"payload\":{}}");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "velun: dropped a page call with a wrong invoke key\n");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(reply->error(), kWrongKey);
}

// Whatever a document posts, its call settles once, with a text, without reaching the handler.
TEST_F(Bridge, BadInputFromPagesIsRefusedWithATextAndNeverCrashes) {
  const std::string prefix =
      CoreAccess::of(t.handle)->invoke_key() + "\n" + "http://127.0.0.1:4321\n";
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // the start of the text the page gets
  };
  const Case cases[] = {
      {"empty", "", "the page call is malformed"},
      {"one part", "abc", "the page call is malformed"},
      {"two parts", "abc\ndef", "the page call is malformed"},
      {"not json", prefix + "greet(1)", "the page call is not valid JSON: "},
      {"truncated", prefix + "{\"cmd\":\"gr", "the page call is not valid JSON: "},
      {"array", prefix + "[1,2,3]", "the page call names no command"},
      {"string", prefix + "\"greet\"", "the page call names no command"},
      {"no command", prefix + "{\"payload\":{}}", "the page call names no command"},
      {"command not text", prefix + "{\"cmd\":7}", "the page call names no command"},
      {"lone surrogate in the command", prefix + R"({"cmd":"greet\ud800"})",
       std::string(kLoneSurrogate)},
      {"lone surrogate in the arguments", prefix + R"({"cmd":"greet","payload":{"tab":"a\ud800"}})",
       std::string(kLoneSurrogate)},
      {"lone low surrogate", prefix + R"({"cmd":"greet","payload":["\udc00"]})",
       std::string(kLoneSurrogate)},
      {"invalid utf-8", prefix + "{\"cmd\":\"gr\xff\xfe\"}", "the page call is not valid JSON: "},
      {"9 MiB of arguments",
       prefix + "{\"cmd\":\"greet\",\"payload\":\"" + std::string(9 << 20, 'x') + "\"}",
       std::string(kCallTooLarge)},
      {"just over the limit",
       prefix + "{\"cmd\":\"greet\",\"payload\":\"" + std::string(kMaxCallBytes - 20, 'x') + "\"}",
       std::string(kCallTooLarge)},
      {"deep nesting", prefix + std::string(200000, '[') + std::string(200000, ']'),
       "the page call names no command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    auto reply = t.mock->raw_bridge_message("window-1", c.body);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(reply->answer_count(), 1);
    EXPECT_FALSE(reply->ok());
    EXPECT_TRUE(reply->error().starts_with(c.error)) << reply->error();
  }
  // The view is gone: nothing runs, and the way back is released unanswered.
  auto gone = t.mock->raw_bridge_message("unknown-view", prefix + "{\"cmd\":\"greet\"}");
  EXPECT_TRUE(gone->released_unanswered());
  EXPECT_TRUE(calls.empty());
  // The bridge still works afterwards, and a call just under the limit passes.
  EXPECT_TRUE(t.mock->bridge_call("window-1", "greet")->ok());
  EXPECT_TRUE(
      t.mock->bridge_call("window-1", "greet", {{"name", std::string(kMaxCallBytes - 40, 'y')}})
          ->ok());
}

// The mock ends the test process when its reply object is used or released off the main thread.
TEST_F(Bridge, AnswersAndReleasesFromWorkersReachTheMainThread) {
  std::vector<Resolver> kept;
  MockApp other(keeping_resolvers(kept), bridge_context());
  other.open("window-1");
  auto answered = other.mock->bridge_call("window-1", "greet");
  auto dropped = other.mock->bridge_call("window-1", "greet");
  std::thread([&] {
    kept[0].resolve(7);
    kept.clear();  // the second call's last resolver dies here, unanswered
  }).join();
  other.mock->drain();
  EXPECT_EQ(answered->value(), 7);
  EXPECT_FALSE(dropped->answered());
  EXPECT_TRUE(dropped->released_unanswered());
}

TEST(BridgeText, AnswersSurviveTheTrip) {
  const Json values[] = {
      nullptr,
      "plain",
      "quotes \" and \\ backslashes",
      "</script><script>alert(1)</script>",
      "line\nbreaks\r\tand \x01 controls",
      "separators \u2028 and \u2029",
      Json{{"nested", {1, 2.5, true, "ü"}}},
      std::string(100000, 'z'),
  };
  for (const auto& value : values) {
    auto answer = parse_answer_text(answer_text(true, value));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->value, value);
  }
  EXPECT_EQ(answer_text_for_json("{\"b\":1,\"a\":2}"), "1{\"b\":1,\"a\":2}")
      << "kept byte for byte";
  // Bytes that are not UTF-8 must not stop the answer; they are replaced.
  auto broken = parse_answer_text(answer_text(false, std::string("a\xff")));
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->ok);
  EXPECT_EQ(broken->value, "a\xEF\xBF\xBD");
}

TEST(BridgeText, OnlyTheBridgeWorldScriptCarriesTheKey) {
  std::string world = world_bridge_script("00ff");
  std::string page = page_bridge_script();
  EXPECT_NE(world.find("\"00ff\""), std::string::npos);
  EXPECT_NE(world.find("window.webkit.messageHandlers"), std::string::npos);
  EXPECT_EQ(page.find("00ff"), std::string::npos);
  EXPECT_EQ(page.find("messageHandlers"), std::string::npos);
  EXPECT_NE(page.find("Object.defineProperty(window, \"__VELUN_BRIDGE__\""), std::string::npos);
  EXPECT_EQ(world.find('@'), std::string::npos) << "every marker is replaced";
  EXPECT_EQ(page.find('@'), std::string::npos) << "every marker is replaced";
}

// Runs both halves of the bridge in a JavaScript engine, with a fake message handler whose
// promises the test settles: calls post the key, the document's origin with its ancestors' and
// the call; answers settle the right promises once; calls that cannot be sent, or that the host
// leaves unanswered, settle with a text.
TEST(BridgeText, BothHalvesWorkInAJavaScriptEngine) {
  ASSERT_EQ(::access("/usr/bin/node", X_OK), 0) << "node is missing: scripts/setup installs nodejs";
  const Json greeting = {{"hello", "A\u2028da </script>\"'"}};
  std::string program = R"JS(
    "use strict";
    globalThis.window = globalThis;
    // Debian 12's Node.js (18) keeps CustomEvent behind a flag.
    if (typeof CustomEvent === "undefined") {
      globalThis.CustomEvent = class extends Event {
        constructor(type, init) { super(type, init); this.detail = init ? init.detail : null; }
      };
    }
    globalThis.document = new EventTarget();
    globalThis.self = { origin: "http://127.0.0.1:4321" };
    globalThis.location = { ancestorOrigins: ["http://localhost:4321"] };
    const posted = [];
    const waiting = [];
    window.webkit = { messageHandlers: { velun: { postMessage: (t) => {
      posted.push(t);
      return new Promise((resolve) => waiting.push(resolve));
    } } } };
    const results = [];
    const note = (name) => [(v) => results.push([name, "ok", v]), (e) => results.push([name, "err", e])];
  )JS";
  program += page_bridge_script();
  program += page_bridge_script();  // a second injection keeps the first bridge
  program += R"JS(
    window.__VELUN_BRIDGE__.invoke("early").then(...note("early"));
  )JS";
  program += world_bridge_script("k0");
  program += R"JS(
    const bridge = window.__VELUN_BRIDGE__;
    bridge.invoke("greet", { name: "Ada" }).then(...note("greet"));
    bridge.invoke("fail").then(...note("fail"));
    bridge.invoke("tab_view_close", { tab: "a\ud800" }).then(...note("lone"));
    bridge.invoke("big", "x".repeat(8388608)).then(...note("big"));
    const cyclic = {}; cyclic.self = cyclic;
    bridge.invoke("cyclic", cyclic).then(...note("cyclic"));
    // A page's own answer event for an id it never got changes nothing.
    document.dispatchEvent(new CustomEvent("velun-bridge-answer-99", { detail: "1true" }));
    setTimeout(() => {
      waiting[0](ANSWER_1);
      waiting[1](ANSWER_2);
      waiting[2](undefined);
      waiting[0](ANSWER_2);  // a second answer to one call changes nothing
      setTimeout(() => console.log(JSON.stringify({ posted, results })), 0);
    }, 0);
  )JS";
  auto put = [&program](std::string_view marker, const std::string& text) {
    for (auto at = program.find(marker); at != std::string::npos; at = program.find(marker))
      program.replace(at, marker.size(), Json(text).dump());
  };
  put("ANSWER_1", answer_text(true, greeting));
  put("ANSWER_2", answer_text(false, "Command fail not found"));
  auto path = std::filesystem::temp_directory_path() /
              ("velun-bridge-" + std::to_string(::getpid()) + ".js");
  std::ofstream(path) << program;
  std::FILE* node = ::popen(("/usr/bin/node " + path.string() + " 2>&1").c_str(), "r");
  ASSERT_NE(node, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, node)) output.append(buffer, got);
  ::pclose(node);
  std::filesystem::remove(path);

  Json seen = Json::parse(output, nullptr, false);
  ASSERT_FALSE(seen.is_discarded()) << output;
  Json expected_posted = Json::array({
      "k0\nhttp://127.0.0.1:4321 "
      "http://localhost:4321\n{\"cmd\":\"greet\",\"payload\":{\"name\":\"Ada\"}}",
      "k0\nhttp://127.0.0.1:4321 http://localhost:4321\n{\"cmd\":\"fail\",\"payload\":{}}",
      "k0\nhttp://127.0.0.1:4321 "
      "http://localhost:4321\n{\"cmd\":\"tab_view_close\",\"payload\":{\"tab\":\"a\\ud800\"}}",
  });
  EXPECT_EQ(seen["posted"], expected_posted);
  Json results = seen["results"];
  auto result_of = [&results](const char* name) {
    for (const auto& r : results)
      if (r[0] == name) return r;
    return Json();
  };
  EXPECT_EQ(results.size(), 6U) << results.dump();
  EXPECT_EQ(result_of("early"),
            Json::array({"early", "err", "the page bridge is not available in this document"}));
  EXPECT_EQ(result_of("greet"), Json::array({"greet", "ok", greeting}));
  EXPECT_EQ(result_of("fail"), Json::array({"fail", "err", "Command fail not found"}));
  EXPECT_EQ(result_of("lone"), Json::array({"lone", "err", "the page call went unanswered"}));
  EXPECT_EQ(result_of("big"), Json::array({"big", "err", std::string(kCallTooLarge)}));
  EXPECT_EQ(result_of("cyclic")[1], "err");
}

TEST(BridgeText, TheInvokeKeyIsFreshAnd128Bits) {
  MockApp a;
  MockApp b;
  std::string key = CoreAccess::of(a.handle)->invoke_key();
  EXPECT_EQ(key.size(), 32U);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(key, CoreAccess::of(b.handle)->invoke_key());
}

}  // namespace
}  // namespace velun::fw
