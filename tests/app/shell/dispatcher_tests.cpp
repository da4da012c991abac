/*
 * Tests dispatch_command, which routes a page's named invoke to a shell command. Its bool says
 * whether the name was taken. The reply comes through the fw::Resolver, either before the call
 * returns or later from a worker; the test waits for worker replies by draining the mock's main
 * thread. The fixture manages an idle Updates record and opens one window, whose first view is the
 * default caller. Cases cover exact name matching, single answers from synchronous commands, exact
 * argument error texts, worker commands and effects on the caller's window.
 */
#include <atomic>

#include "os/fs.hpp"
#include "shell_fixture.hpp"
#include "updates/status.hpp"

namespace velun::testing {
namespace {

using ::velun::testing::PrintTo;

using fw::Json;

// Shared with the resolver callback, which may run on a worker thread, so ok and count are
// atomics. value is read only after count is seen above zero.
struct Answer {
  std::atomic<int> count = 0;
  std::atomic<bool> ok = false;
  Json value;
};

class DispatcherTest : public ShellTest {
 protected:
  // Updates is managed before any update_* command can run. The phase "idle" and installed "0.7.1"
  // are the values the later cases expect to see in answers.
  void SetUp() override {
    ShellTest::SetUp();
    UpdateStatus status;
    status.phase = "idle";
    status.installed = "0.7.1";
    app.manage<Updates>(std::nullopt, std::move(status));
    window = open_window();
    page = views_of(window).front();
  }

  // Hands one call to the dispatcher; the answer arrives now (sync) or from a worker (async).
  std::shared_ptr<Answer> call(const std::string& command, Json args = Json::object(),
                               bool raw = false, std::optional<std::string> from = std::nullopt) {
    // Held by shared_ptr so the callback can still write to it after call() returns, when a worker
    // answers later.
    auto answer = std::make_shared<Answer>();
    fw::Resolver resolver([answer](bool ok, Json value) {
      answer->value = std::move(value);
      answer->ok = ok;
      // Counted last, after value and ok are written, because wait() and the tests take count > 0
      // to mean an answer is complete.
      answer->count++;
    });
    // from defaults to the fixture's first view, so commands act for the fixture's window unless a
    // test names another view.
    m_taken = dispatch_command(fw::Invoke{command, std::move(args), raw,
                                          fw::Webview(app, from.value_or(page)), resolver,
                                          "app://localhost"});
    return answer;
  }
  // Serves the main thread until the call is answered.
  void wait(const std::shared_ptr<Answer>& answer) {
    // drain_until returns false when the condition never holds, for example when a command never
    // replies; that fails the test here.
    ASSERT_TRUE(mock->drain_until([&] { return answer->count.load() > 0; }));
  }

  std::string window;
  std::string page;
  bool m_taken = false;
};

// Pages read the record in its declared order ("phase" first, "whats_new" last).
TEST_F(DispatcherTest, UpdateStateAnswersTheRecordInDeclaredOrder) {
  std::string text;
  // Only the second callback, which receives ready-made JSON text, writes to text. If the command
  // answered with a Json value instead, text stays empty and the comparison below fails.
  fw::Resolver resolver([](bool, Json) {},
                        [&](std::shared_ptr<const std::string> json_text) { text = *json_text; });
  ASSERT_TRUE(dispatch_command(fw::Invoke{"update_state", Json::object(), false,
                                          fw::Webview(app, page), resolver, "app://localhost"}));
  // Keys come out in the record's declared order, not sorted.
  EXPECT_EQ(text,
            R"({"phase":"idle","installed":"0.7.1","version":null,"changelog":null,"notes":null,)"
            R"("downloaded":0,"total":null,"error":null,"whats_new":null})");
}

// A record holding text that is not UTF-8 has no declared text: the page gets the generic form,
// with that text replaced as the JSON writer does.
TEST_F(DispatcherTest, UpdateStateAnswersARecordWithTextThatIsNotUtf8Replaced) {
  app.state<Updates>().with(
      [](UpdatesData& data) { data.update_status.error = std::string("bad \xff byte"); });
  std::string text;
  // Here the value path is taken. dump with the replace handler swaps the invalid byte for a
  // replacement sequence instead of throwing. The object's keys come out sorted, unlike the
  // declared order in the test above.
  fw::Resolver resolver(
      [&](bool, Json value) { text = value.dump(-1, ' ', false, Json::error_handler_t::replace); },
      [&](std::shared_ptr<const std::string> json_text) { text = *json_text; });
  ASSERT_TRUE(dispatch_command(fw::Invoke{"update_state", Json::object(), false,
                                          fw::Webview(app, page), resolver, "app://localhost"}));
  EXPECT_EQ(text, R"({"changelog":null,"downloaded":0,"error":"bad )"
                  "\xef\xbf\xbd"
                  R"( byte","installed":"0.7.1","notes":null,"phase":"idle","total":null,)"
                  R"("version":null,"whats_new":null})");
}

TEST_F(DispatcherTest, NamesMatchExactly) {
  // Near misses of close_window (case, spaces, a prefix, an extension), other names that are not
  // commands, and the empty string. None may be claimed or answered.
  for (const char* name : {"Close_window", "close_window ", " close_window", "close_windo",
                           "close_window_", "CLOSE_WINDOW", "app_keys", "tab_view", ""}) {
    auto answer = call(name);
    EXPECT_FALSE(m_taken) << name;
    EXPECT_EQ(answer->count, 0) << name;
  }
  // The exact name is taken and answered before call() returns.
  auto answer = call("close_window");
  EXPECT_TRUE(m_taken);
  EXPECT_EQ(answer->count, 1);
}

TEST_F(DispatcherTest, SyncCommandsAnswerOnce) {
  struct Case {
    const char* command;
    Json args;
    Json reply;
  };
  // All of these answer synchronously, with null or false. tab "zz" names no tab, yet
  // tab_view_close still succeeds.
  const Case cases[] = {
      {"tab_view_own", {{"tab", "a"}}, nullptr},     {"set_attention", {{"count", 2}}, nullptr},
      {"tab_view_front", Json::object(), nullptr},   {"tab_view_close", {{"tab", "zz"}}, nullptr},
      {"window_full_screen", Json::object(), false}, {"update_close", Json::object(), false},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    EXPECT_TRUE(m_taken) << c.command;
    EXPECT_EQ(answer->count, 1) << c.command;
    EXPECT_TRUE(answer->ok) << c.command << ": " << answer->value.dump();
    EXPECT_EQ(answer->value, c.reply) << c.command;
  }
  // update_state answers the whole record; only its phase is checked here.
  auto state = call("update_state");
  ASSERT_TRUE(state->ok);
  EXPECT_EQ(state->value.at("phase"), "idle");
}

// raw sends the call as a bytes payload instead of JSON arguments. error is the exact text the
// page receives.
struct ArgumentCase {
  const char* name;
  const char* command;
  Json args;
  bool raw;
  std::string error;
};

class ArgumentErrorTest : public DispatcherTest,
                          public ::testing::WithParamInterface<ArgumentCase> {};

// A bad argument does not decline the name: the command is taken, and the refusal comes through
// the resolver.
TEST_P(ArgumentErrorTest, RefusedWithTheReadersText) {
  const auto& c = GetParam();
  auto answer = call(c.command, c.args, c.raw);
  EXPECT_TRUE(m_taken);
  wait(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->count, 1);
  EXPECT_EQ(answer->value, Json(c.error));
  // A refused set_attention must leave no count stored.
  EXPECT_TRUE(app.state<Badge>().copy().counts.empty());
}

// Arguments are read by key from an object, so an array reads like a missing key. Types are
// strict: no fraction, string or null for an i64, and no string for a boolean. 9223372036854775808
// is one above the largest i64. Key names are case-sensitive: whatsnew does not supply whatsNew.
INSTANTIATE_TEST_SUITE_P(
    Texts, ArgumentErrorTest,
    ::testing::Values(
        ArgumentCase{"missing", "set_attention", Json::object(), false,
                     "invalid args `count` for command `set_attention`: command set_attention "
                     "missing required key count"},
        ArgumentCase{"not_an_object", "set_attention", Json::array({3}), false,
                     "invalid args `count` for command `set_attention`: command set_attention "
                     "missing required key count"},
        ArgumentCase{"fraction",
                     "set_attention",
                     {{"count", 2.5}},
                     false,
                     "invalid args `count` for command `set_attention`: invalid type: floating "
                     "point `2.5`, expected i64"},
        ArgumentCase{"string_count",
                     "set_attention",
                     {{"count", "3"}},
                     false,
                     "invalid args `count` for command `set_attention`: invalid type: string "
                     "\"3\", expected i64"},
        ArgumentCase{
            "null_count",
            "set_attention",
            {{"count", nullptr}},
            false,
            "invalid args `count` for command `set_attention`: invalid type: null, expected i64"},
        ArgumentCase{"too_large",
                     "set_attention",
                     {{"count", 9223372036854775808ull}},
                     false,
                     "invalid args `count` for command `set_attention`: invalid value: integer "
                     "`9223372036854775808`, expected i64"},
        ArgumentCase{"raw_bytes", "set_attention", Json(), true,
                     "invalid args `count` for command `set_attention`: command set_attention "
                     "expected a value for key count but the IPC call used a bytes payload"},
        ArgumentCase{"tab_missing", "tab_view_own", Json::object(), false,
                     "invalid args `tab` for command `tab_view_own`: command tab_view_own missing "
                     "required key tab"},
        ArgumentCase{"tab_number",
                     "tab_view_close",
                     {{"tab", 5}},
                     false,
                     "invalid args `tab` for command `tab_view_close`: invalid type: integer `5`, "
                     "expected a string"},
        ArgumentCase{"show_address_missing",
                     "tab_view_show",
                     {{"tab", "a"}, {"close", true}},
                     false,
                     "invalid args `address` for command `tab_view_show`: command tab_view_show "
                     "missing required key address"},
        ArgumentCase{"show_close_text",
                     "tab_view_show",
                     {{"tab", "a"}, {"address", "/x"}, {"close", "yes"}},
                     false,
                     "invalid args `close` for command `tab_view_show`: invalid type: string "
                     "\"yes\", expected a boolean"},
        ArgumentCase{"whats_new_missing",
                     "update_open",
                     {{"whatsnew", true}},
                     false,
                     "invalid args `whatsNew` for command `update_open`: command update_open "
                     "missing required key whatsNew"}),
    CaseName());

TEST_F(DispatcherTest, NegativeCountIsAccepted) {
  // Unknown keys such as "ignored" are skipped. The negative count is accepted and stored as 0.
  auto answer = call("set_attention", {{"count", -3}, {"ignored", "x"}});
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(app.state<Badge>().copy().counts.at(window), 0);
}

TEST_F(DispatcherTest, TabViewShowRunsOnAWorkerAndAnswers) {
  answer("http://127.0.0.1:4000/");
  auto reply = call("tab_view_show",
                    {{"tab", "b"}, {"address", "http://127.0.0.1:4000/b"}, {"close", false}});
  // tab_view_show answers from a worker, so the main thread is drained until the reply arrives.
  wait(reply);
  EXPECT_TRUE(reply->ok) << reply->value.dump();
  EXPECT_EQ(reply->value, Json(nullptr));
  EXPECT_EQ(views_of(window).size(), 2u);

  // A relative address is refused with the URL parser's message instead of being resolved against
  // the page.
  auto refused = call("tab_view_show", {{"tab", "c"}, {"address", "/x"}, {"close", false}});
  wait(refused);
  EXPECT_EQ(refused->value, Json("/x: relative URL without a base"));
}

TEST_F(DispatcherTest, WindowFullScreenAnswersForTheWindowOfATabView) {
  answer("http://127.0.0.1:4000/");
  ASSERT_TRUE(tab_view_show(fw::Webview(app, page), "b", "http://127.0.0.1:4000/b", false));
  mock->set_fullscreen(window, true);
  // The caller is the tab view just added, yet the answer is its window's full-screen state.
  auto reply = call("window_full_screen", Json::object(), false, views_of(window).back());
  EXPECT_EQ(reply->value, Json(true));
}

TEST_F(DispatcherTest, CloseWindowClosesTheCallersWindow) {
  auto other = open_window();
  auto reply = call("close_window");
  EXPECT_EQ(reply->value, Json(nullptr));
  // The window closes only once the queue is drained; the other window stays.
  mock->drain();
  EXPECT_FALSE(mock->window(window));
  EXPECT_TRUE(mock->window(other));
}

TEST_F(DispatcherTest, ServerRetryCallsTheStartingHookInStartPagesOnly) {
  // The pass it starts finds no tool and fails at once.
  TempFolder empty;
  // An empty PATH folder, a shell that always fails and a CLI path inside that empty folder leave
  // the started pass nothing to run.
  env.set("PATH", empty.path());
  env.set("SHELL", "/bin/false");
  env.set("VELUN_APP_OTHER_CLI", os::join_path(empty.path(), "velun"));
  answer("http://127.0.0.1:4000/");
  auto second = views_of(open_window()).front();
  auto server_page = views_of(open_window("http://127.0.0.1:4000/d/1")).front();
  (void)fw::Webview(app, page).navigate(std::string(kStartPage));
  (void)fw::Webview(app, second).navigate(std::string(kStartPage));
  ASSERT_TRUE(tab_view_show(fw::Webview(app, server_page), "s", "http://127.0.0.1:4000/s", false));
  // Window 3 was opened on a server page. Its new tab view is sent to the start page, so start
  // pages are told apart per view, not per window.
  auto tab_on_start = views_of("window-3").back();
  (void)fw::Webview(app, tab_on_start).navigate(std::string(kStartPage));

  auto reply = call("server_retry");
  EXPECT_EQ(reply->value, Json(nullptr));
  // The retry forgets the base URL, and the failing pass never sets a new one.
  EXPECT_FALSE(server_base_url(app));
  const std::string hook = "window.velunStarting && window.velunStarting()";
  for (const auto& view : {page, second, tab_on_start}) {
    auto scripts = mock->scripts_of(view);
    EXPECT_NE(std::ranges::find(scripts, hook), scripts.end()) << view;
  }
  auto scripts = mock->scripts_of(server_page);
  EXPECT_EQ(std::ranges::find(scripts, hook), scripts.end());

  // Let the pass end before the application goes away.
  EXPECT_TRUE(mock->drain_until(
      [&] {
        // Done once data.server is no longer NotAnswered, meaning the failing pass has recorded
        // its outcome.
        return app.state<Windows>().with([](const WindowsData& data) {
          return !std::holds_alternative<NotAnswered>(data.server);
        });
      },
      std::chrono::seconds(60)));
}

}  // namespace
}  // namespace velun::testing
