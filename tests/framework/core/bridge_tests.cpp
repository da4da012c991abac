// The page bridge on the host side: key, access check, dispatch, answers, and bad input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/app_core.hpp"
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

// The start page and the local server's pages may call everything but server_retry, which only
// the start page may call; "plugin:window|unknown" is granted to show the framework's own refusal.
AppContext bridge_context() {
  AccessPolicy policy;
  for (const char* command : {"greet", "later", "twice", "decline", "plugin:window|start_dragging",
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

  // Scripts evaluated in the view that are bridge answers.
  std::size_t answers_in(const Label& view) {
    std::size_t count = 0;
    for (const auto& script : t.mock->scripts_of(view))
      if (parse_answer_script(script)) ++count;
    return count;
  }

  std::vector<std::string> calls;
  MockApp t;
};

TEST_F(Bridge, AGrantedCallReachesTheHandlerAndItsAnswerTheScripts) {
  auto reply = t.mock->bridge_call("window-1", "greet", {{"name", "Ada"}});
  ASSERT_TRUE(reply->answered());
  EXPECT_TRUE(reply->ok());
  EXPECT_EQ(reply->value(), (Json{{"hello", "Ada"}, {"from", "window-1"}, {"window", "window-1"}}));
  auto scripts = t.mock->scripts_of("window-1");
  ASSERT_EQ(scripts.size(), 1U);
  EXPECT_TRUE(scripts[0].starts_with("window.__VELUN_BRIDGE__"));
}

TEST_F(Bridge, TheOriginComesFromTheViewsAddress) {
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

TEST_F(Bridge, ADecisionHoldsOnlyForTheAddressItWasMadeFor) {
  // The same view, its page moving between a trusted and a foreign address.
  const std::pair<const char*, bool> steps[] = {
      {kServerPage, true}, {kServerPage, true}, {"https://evil.example/", false},
      {"https://evil.example/", false}, {kServerPage, true}, {"http://127.0.0.1:4321/other", true},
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
            (std::vector<std::string>{"StartDragging", "Eval", "ToggleMaximize", "Eval"}));
  EXPECT_TRUE(t.mock->window("window-1")->maximized);
  EXPECT_TRUE(calls.empty());
}

TEST_F(Bridge, TheResolverAnswersOnce) {
  auto reply = t.mock->bridge_call("window-1", "twice");
  EXPECT_EQ(reply->answer_count(), 1);
  EXPECT_EQ(reply->value(), 1);
  EXPECT_EQ(answers_in("window-1"), 1U);
}

TEST_F(Bridge, AnAnswerFromAWorkerIsPostedToTheMainThread) {
  auto reply = t.mock->bridge_call("window-1", "later");
  ASSERT_TRUE(t.mock->drain_until([&] { return reply->answered(); }));
  EXPECT_EQ(reply->error(), "later failed");
}

TEST_F(Bridge, AnAnswerForAClosedViewGoesNowhere) {
  Resolver kept;
  AppBuilder b;
  b.invoke_handler([&](Invoke call) {
    kept = call.resolver;
    return true;
  });
  MockApp other(std::move(b), bridge_context());
  other.open("window-1");
  other.open("window-2");  // keeps the loop alive once window-1 is gone
  auto reply = other.mock->bridge_call("window-1", "greet");
  other.mock->close_window_by_user("window-1");
  std::thread([&] { kept.resolve(true); }).join();
  other.mock->drain();
  EXPECT_FALSE(reply->answered());
}

TEST_F(Bridge, AWrongInvokeKeyIsDroppedWithOneLine) {
  Json message = {
      {"cmd", "greet"}, {"callback", 1}, {"error", 2}, {"key", "0123"}, {"payload", {}}};
  ::testing::internal::CaptureStderr();
  t.mock->raw_bridge_message("window-1", message.dump());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "velun: dropped a page call with a wrong invoke key\n");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(answers_in("window-1"), 0U);
}

TEST_F(Bridge, BadInputFromPagesNeverCrashesOrAnswers) {
  std::string key = t.handle.core()->invoke_key();
  auto call = [&](Json fields) {
    Json message = {
        {"cmd", "greet"}, {"callback", 11}, {"error", 12}, {"key", key}, {"payload", {}}};
    for (auto& [name, value] : fields.items()) {
      if (value.is_discarded())
        message.erase(name);
      else
        message[name] = value;
    }
    return message.dump();
  };
  const Json gone(Json::value_t::discarded);
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not json", "greet(1)"},
      {"truncated", call({}).substr(0, 20)},
      {"array", "[1,2,3]"},
      {"string", "\"greet\""},
      {"no command", call({{"cmd", gone}})},
      {"command not text", call({{"cmd", 7}})},
      {"no key", call({{"key", gone}})},
      {"key not text", call({{"key", 1}})},
      {"no callback", call({{"callback", gone}})},
      {"callback text", call({{"callback", "1);alert(1"}})},
      {"callback negative", call({{"callback", -1}})},
      {"callback fraction", call({{"callback", 1.5}})},
      {"callback beyond 2^53", call({{"callback", std::uint64_t{1} << 60}})},
      {"error id object", call({{"error", Json::object()}})},
      {"huge arguments", call({{"payload", std::string(9 << 20, 'x')}})},
      {"deep nesting", std::string(200000, '[') + std::string(200000, ']')},
      {"invalid utf-8", "{\"cmd\":\"gr\xff\xfe\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    t.mock->raw_bridge_message("window-1", c.body);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1);
  }
  t.mock->raw_bridge_message("unknown-view", call({}));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(answers_in("window-1"), 0U);
  // The bridge still works afterwards.
  EXPECT_TRUE(t.mock->bridge_call("window-1", "greet")->ok());
}

TEST_F(Bridge, CallbackIdsThePageNeverIssuedAreAnsweredHarmlessly) {
  // The page ignores answers for ids it does not hold; the host only has to stay sound.
  std::string key = t.handle.core()->invoke_key();
  Json message = {{"cmd", "greet"},
                  {"callback", (std::uint64_t{1} << 53) - 1},
                  {"error", 0},
                  {"key", key},
                  {"payload", Json::array()}};
  t.mock->raw_bridge_message("window-1", message.dump());
  auto scripts = t.mock->scripts_of("window-1");
  ASSERT_EQ(scripts.size(), 1U);
  auto answer = parse_answer_script(scripts[0]);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, (std::uint64_t{1} << 53) - 1);
}

TEST(BridgeText, AnswersSurviveTheTripThroughAScript) {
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
    std::string script = answer_script(42, true, value);
    EXPECT_EQ(script.find('\n'), std::string::npos);
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
    auto answer = parse_answer_script(script);
    ASSERT_TRUE(answer) << script.substr(0, 200);
    EXPECT_EQ(answer->id, 42U);
    EXPECT_EQ(answer->value, value);
  }
  // Bytes that are not UTF-8 must not stop the answer; they are replaced.
  auto broken = parse_answer_script(answer_script(1, false, std::string("a\xff")));
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->ok);
  EXPECT_EQ(broken->value, "a\xEF\xBF\xBD");
}

TEST(BridgeText, TheScriptCarriesTheKeyAndDefinesTheGlobal) {
  std::string script = bridge_script_for("00ff");
  EXPECT_NE(script.find("\"00ff\""), std::string::npos);
  EXPECT_NE(script.find("Object.defineProperty(window, \"__VELUN_BRIDGE__\""), std::string::npos);
  EXPECT_NE(script.find("window.webkit.messageHandlers.velun.postMessage"), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos) << "every marker is replaced";
}

// Runs the page's side of the bridge in a JavaScript engine: calls post the right messages, the
// host's answer scripts settle the right promises once, and stray answers are ignored.
TEST(BridgeText, ThePageSideWorksInAJavaScriptEngine) {
  if (::access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "node is not installed";
  const Json greeting = {{"hello", "A\u2028da </script>\"'"}};
  std::string program = R"JS(
    "use strict";
    Math.random = () => 0;  // ids start at 1
    const sent = [];
    globalThis.window = globalThis;
    window.webkit = { messageHandlers: { velun: { postMessage: (t) => sent.push(JSON.parse(t)) } } };
  )JS";
  program += bridge_script_for("k0");
  program += bridge_script_for("k1");  // a second injection keeps the first bridge
  program += R"JS(
    const results = [];
    const note = (name) => [(v) => results.push([name, "ok", v]), (e) => results.push([name, "err", e])];
    window.__VELUN_BRIDGE__.invoke("greet", { name: "Ada" }).then(...note("greet"));
    window.__VELUN_BRIDGE__.invoke("fail").then(...note("fail"));
  )JS";
  program += answer_script(1, true, greeting);
  program += answer_script(2, false, "too late");
  program += answer_script(4, false, "Command fail not found");
  program += answer_script(999, true, 1);
  program += R"JS(
    setTimeout(() => console.log(JSON.stringify({ sent, results })), 0);
  )JS";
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
  Json expected_sent = Json::array({
      {{"cmd", "greet"},
       {"callback", 1},
       {"error", 2},
       {"key", "k0"},
       {"payload", {{"name", "Ada"}}}},
      {{"cmd", "fail"}, {"callback", 3}, {"error", 4}, {"key", "k0"}, {"payload", Json::object()}},
  });
  EXPECT_EQ(seen["sent"], expected_sent);
  Json expected_results = Json::array({
      Json::array({"greet", "ok", greeting}),
      Json::array({"fail", "err", "Command fail not found"}),
  });
  EXPECT_EQ(seen["results"], expected_results);
}

TEST(BridgeText, TheInvokeKeyIsFreshAnd128Bits) {
  MockApp a;
  MockApp b;
  std::string key = a.handle.core()->invoke_key();
  EXPECT_EQ(key.size(), 32U);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(key, b.handle.core()->invoke_key());
}

}  // namespace
}  // namespace velun::fw
