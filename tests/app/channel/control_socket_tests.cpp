/*
 * Tests the control socket, where a command-line tool writes one JSON request per line and reads
 * one compact JSON reply per line. The fixture starts an in-memory application with an update
 * status and an updater that has no endpoint, then listens on a socket in a temporary home. Each
 * test connects with Client, sends lines and compares the reply text exactly. Open and raise
 * requests only queue tasks on the mock backend, so tests either check the queue count or drain it
 * before reading window addresses. The last two tests call the listener without the fixture to
 * check how it fails.
 */
#include "channel/control_socket.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "../server/test_support.hpp"
#include "common/home.hpp"
#include "common/json_text.hpp"
#include "framework/mock_backend.hpp"
#include "main/dispatcher.hpp"
#include "os/process.hpp"
#include "os/socket.hpp"
#include "server/locate.hpp"
#include "state/windows_state.hpp"
#include "support/in_memory_velun.hpp"
#include "updates/status.hpp"

namespace velun {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

// The command-line tool's side of one connection.
class Client {
 public:
  // The connection must succeed, because value() gives no stream otherwise. The receive timeout
  // turns a reply that never comes into a failed read rather than a test that hangs.
  explicit Client(const std::string& path)
      : m_stream(os::UnixStream::connect(path).value()), m_reader(m_stream, 4096) {
    (void)m_stream.set_receive_timeout(std::chrono::seconds(20));
  }
  // ASSERT_TRUE inside a helper only leaves this helper; the calling test goes on and later fails
  // on the missing reply.
  void send(std::string_view bytes) { ASSERT_TRUE(m_stream.write_all(bytes)); }
  // Closing only the write half lets the server see the end of the stream while the client can
  // still read replies, so a last line with no line feed is still answered.
  void finish() { m_stream.shutdown_write(); }
  // The next reply with its line feed; none at the end of the stream.
  std::optional<std::string> reply() {
    auto line = m_reader.read_line();
    // A read error such as the timeout fails the test and is then treated as the end of the
    // stream. A clean end of stream is a value holding no line.
    EXPECT_TRUE(line.has_value()) << line.error().text;
    return line ? *line : std::nullopt;
  }
  // The line feed ends the request. The placeholder text makes a closed connection fail the
  // comparison with a readable value.
  std::string ask(std::string_view line) {
    send(std::string(line) + "\n");
    return reply().value_or("<end of stream>");
  }

 private:
  os::UnixStream m_stream;
  os::LineReader m_reader;
};

class ControlSocket : public ::testing::Test {
 protected:
  // VELUN_HOME points at the temporary folder, so the socket file is created there and each test
  // gets its own.
  void SetUp() override {
    m_env.set("VELUN_HOME", m_home.path());
    UpdateStatus status;
    status.phase = "idle";
    status.installed = "0.7.1";
    // The quote in the notes forces every state reply to carry an escaped character.
    status.changelog =
        fw::Json::array({fw::Json{{"version", "0.7.1"}, {"notes", "first \"one\""}}});
    fw::AppContext context;
    // No endpoint: an update check cannot reach the network.
    context.app_settings.plugins["updater"] =
        fw::Json{{"endpoints", fw::Json::array()}, {"pubkey", ""}};
    auto started = m_velun.start(std::move(context), [&](fw::AppBuilder& builder) {
      builder.manage<Updates>(std::optional(m_home.path()), std::move(status));
    });
    ASSERT_TRUE(started.has_value()) << started.error().text;
    // Listening starts only after the application is running, because requests are handled against
    // m_app.
    listen_on_control_socket(m_app);
  }
  // Runs whatever tasks the requests queued, so none is left behind when the fixture is destroyed.
  void TearDown() override { m_mock->drain(); }

  std::string socket() const { return m_home / "app.sock"; }
  void answer(const std::string& base) { m_velun.answer(base); }
  // The addresses of the web views of every window, in the order the windows opened.
  std::vector<std::string> window_addresses() {
    std::vector<std::string> out;
    for (const auto& label : m_mock->window_labels()) {
      const auto window = m_mock->window(label);
      for (const auto& view : window->webviews) out.push_back(m_mock->webview(view)->url);
    }
    return out;
  }
  // Builds the expected state reply from the application's current status with the same serializer
  // and dumper. The result is {"ok":true,"state":{...}} followed by a line feed.
  std::string state_reply() {
    fw::Json reply{{"ok", true},
                   {"state", serialize_update_status_value(snapshot_update_status(m_app))}};
    return dump_json(reply) + "\n";
  }

  ScopedEnv m_env;
  TempFolder m_home;
  testing::InMemoryVelun m_velun;
  // References into the in-memory application, so tests reach the mock backend and the handle
  // directly.
  fw::MockBackend*& m_mock = m_velun.mock;
  fw::AppHandle& m_app = m_velun.app;
};

struct RequestCase {
  const char* name;
  const char* line;
  const char* reply;  // exact, or a beginning when it ends in ": "
  bool posts;         // a task for the main thread was queued
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestTable : public ControlSocket, public ::testing::WithParamInterface<RequestCase> {};

// The request members are tried in order: info must be true, update must be text, open must be
// text and raise must be true, and the first one that matches decides the reply. Example:
// {"update": 1, "raise": true} skips update because 1 is not text, then matches raise, replies ok
// and queues a task.
TEST_P(RequestTable, AnswersTheFirstMatchingRow) {
  Client client(socket());
  const std::string reply = client.ask(GetParam().line);
  const std::string expected = GetParam().reply;
  // Parse errors end with the parser's own message, so only the beginning and the closing of the
  // reply are compared.
  if (expected.ends_with(": ")) {
    EXPECT_TRUE(reply.starts_with(expected)) << reply;
    EXPECT_TRUE(reply.ends_with("\",\"ok\":false}\n")) << reply;
  } else {
    EXPECT_EQ(reply, expected);
  }
  // Only requests that are accepted and act on windows queue a task. Refused lines must leave the
  // queue empty.
  EXPECT_EQ(m_mock->queued() > 0, GetParam().posts);
}

// The reply when no member of the request matches.
constexpr const char* kNoRow = "{\"error\":\"expected open or raise\",\"ok\":false}\n";

// The rows cover a repeated member, where the later value counts (info false wins over info true),
// members nested below the top level, which are ignored, top-level values that are not objects,
// and escaping of the rejected address inside the error text.
INSTANTIATE_TEST_SUITE_P(
    Rows, RequestTable,
    ::testing::Values(
        RequestCase{"InfoFalse", R"({"info": false})", kNoRow, false},
        RequestCase{"InfoNotBoolean", R"({"info": 1})", kNoRow, false},
        RequestCase{"UnknownUpdate", R"({"update": "State"})",
                    "{\"error\":\"expected update check, install or state\",\"ok\":false}\n",
                    false},
        RequestCase{"UpdateNotTextThenRaise", R"({"update": 1, "raise": true})", "{\"ok\":true}\n",
                    true},
        RequestCase{"Raise", R"({"raise": true})", "{\"ok\":true}\n", true},
        RequestCase{"RaiseNotTrue", R"({"raise": "yes"})", kNoRow, false},
        RequestCase{"OpenPlainWords", R"({"open": "plain words here"})",
                    "{\"error\":\"plain words here: relative URL without a base\",\"ok\":false}\n",
                    false},
        RequestCase{"OpenRelative", R"({"open": "/d/x"})",
                    "{\"error\":\"/d/x: relative URL without a base\",\"ok\":false}\n", false},
        RequestCase{
            "OpenEscapedInReply", R"({"open": "a\"b\\c\u0001"})",
            "{\"error\":\"a\\\"b\\\\c\\u0001: relative URL without a base\",\"ok\":false}\n",
            false},
        RequestCase{"InfoGivenTwice", R"({"info": true, "info": false})", kNoRow, false},
        RequestCase{"NestedRaise", R"({"x": {"raise": true}, "y": [{"raise": true}]})", kNoRow,
                    false},
        RequestCase{"Array", "[1]", kNoRow, false},
        RequestCase{"String", "\"raise\"", kNoRow, false},
        RequestCase{"Number", "5", kNoRow, false}, RequestCase{"EmptyObject", "{}", kNoRow, false},
        RequestCase{"EmptyLine", "", "{\"error\":\"not JSON: ", false},
        RequestCase{"NotJson", "hello", "{\"error\":\"not JSON: ", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Info is answered on the connection without queuing anything, and it is checked before raise even
// when raise comes first in the line.
TEST_F(ControlSocket, InfoNamesTheShippedToolAndWinsOverRaise) {
  Client client(socket());
  const std::string expected = fw::Json{{"cli", shipped_cli_path()}, {"ok", true}}.dump() + "\n";
  EXPECT_EQ(client.ask(R"({"info": true})"), expected);
  EXPECT_EQ(client.ask(R"({"raise": true, "info": true})"), expected);
  EXPECT_EQ(m_mock->queued(), 0u);
}

// The state reply must hold exactly these nine keys, in this order.
TEST_F(ControlSocket, UpdateRepliesCarryTheStatus) {
  Client client(socket());
  const std::string reply = client.ask(R"({"update": "state"})");
  EXPECT_EQ(reply, state_reply());
  const auto state = fw::Json::parse(reply)["state"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"changelog", "downloaded", "error", "installed",
                                            "notes", "phase", "total", "version", "whats_new"}));

  // With no endpoint configured, check and install leave idle without touching the network. Their
  // replies carry the new state.
  for (const char* action : {"check", "install"}) {
    const auto started =
        fw::Json::parse(client.ask(std::string(R"({"update": ")") + action + "\"}"));
    EXPECT_EQ(started["ok"], true) << action;
    EXPECT_TRUE(started["state"].is_object()) << action;
    EXPECT_NE(started["state"]["phase"], "idle") << action;
  }
}

// What a page's update_state call answers, as text.
std::string page_state(const fw::AppHandle& app) {
  // The resolver has two paths, one receiving a JSON value and one receiving text that is already
  // serialized. Either path leaves the answer in text.
  std::string text;
  fw::Resolver resolver([&](bool, fw::Json value) { text = dump_json(value); },
                        [&](std::shared_ptr<const std::string> json_text) { text = *json_text; });
  // The command is dispatched as if from the main window's page at a loopback address.
  EXPECT_TRUE(
      dispatch_command(fw::Invoke{"update_state", fw::Json::object(), false,
                                  fw::Webview(app, "main"), resolver, "http://127.0.0.1:1"}));
  return text;
}

// The reply is written from text shared between requests: every kind of change to the status,
// announced or not, must show in the next reply, and the record must be the one pages get.
TEST_F(ControlSocket, StateReplyFollowsEveryChangeAndMatchesThePages) {
  // Silent changes go through the state directly without announcing anything, so a reply text kept
  // between requests must notice them anyway. Each step is asked twice, so the second reply, which
  // may come from kept text, is checked too.
  Client client(socket());
  const auto announced = [&](auto change) { change_update_status(m_app, change); };
  const auto silent = [&](auto change) { m_app.state<Updates>().with(change); };
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Step> steps{
      {"initial", [] {}},
      {"phase", [&] { announced([](UpdatesData& d) { d.update_status.phase = "checking"; }); }},
      {"bytes received, unannounced",
       [&] { silent([](UpdatesData& d) { d.update_status.downloaded += 4096; }); }},
      {"size known, unannounced",
       [&] { silent([](UpdatesData& d) { d.update_status.total = 1 << 20; }); }},
      {"error with a quote",
       [&] { announced([](UpdatesData& d) { d.update_status.error = "no \"route\""; }); }},
      {"release",
       [&] {
         announced([](UpdatesData& d) {
           d.update_status.version = "0.8.0";
           d.update_status.notes = "n\u00e9w";
           d.update_status.changelog = fw::Json::array({fw::Json{{"version", "0.8.0"}}});
         });
       }},
      {"what's new",
       [&] {
         silent([](UpdatesData& d) {
           d.update_status.whats_new =
               fw::Json{{"version", "0.8.0"}, {"from", "0.7.1"}, {"changelog", fw::Json::array()}};
         });
       }},
      {"same phase again",
       [&] { announced([](UpdatesData& d) { d.update_status.phase = "checking"; }); }},
      {"what's new dismissed",
       [&] { announced([](UpdatesData& d) { d.update_status.whats_new.reset(); }); }},
  };
  for (const auto& step : steps) {
    step.change();
    for (int repeat = 0; repeat < 2; ++repeat) {
      const std::string reply = client.ask(R"({"update": "state"})");
      EXPECT_EQ(reply, state_reply()) << step.name;
      EXPECT_EQ(fw::Json::parse(reply)["state"], fw::Json::parse(page_state(m_app))) << step.name;
    }
  }
}

// Text that is not UTF-8 cannot reach a page, but the tool gets it replaced, as always.
TEST_F(ControlSocket, StateReplyReplacesTextThatIsNotUtf8) {
  // The 0xff byte cannot start a valid UTF-8 sequence, so the reply must hold the replacement
  // character, EF BF BD in UTF-8, in its place.
  change_update_status(
      m_app, [](UpdatesData& d) { d.update_status.error = std::string("bad \xff byte"); });
  Client client(socket());
  const std::string reply = client.ask(R"({"update": "state"})");
  EXPECT_EQ(reply, state_reply());
  EXPECT_NE(reply.find("\"error\":\"bad \xef\xbf\xbd byte\""), std::string::npos) << reply;
}

// Before the server has answered there is no base address, so an absolute address is opened
// exactly as given.
TEST_F(ControlSocket, OpenGivenAddressBeforeTheServerAnswered) {
  Client client(socket());
  EXPECT_EQ(client.ask(R"({"open": "https://other.example:8443/d/abc?x=1#top"})"),
            "{\"ok\":true}\n");
  // Draining runs the queued open, so the window exists before its address is read.
  m_mock->drain();
  EXPECT_EQ(window_addresses(),
            (std::vector<std::string>{"https://other.example:8443/d/abc?x=1#top"}));
}

TEST_F(ControlSocket, OpenKeepsOnlyThePageOnTheServer) {
  answer("http://127.0.0.1:4000/base?q=1#f");
  Client client(socket());
  EXPECT_EQ(client.ask(R"({"open": "https://user:pw@other.example:8443/d/abc?x=1#top"})"),
            "{\"ok\":true}\n");
  EXPECT_EQ(client.ask(R"({"open": "https://other.example/p"})"), "{\"ok\":true}\n");
  m_mock->drain();
  EXPECT_EQ(window_addresses(), (std::vector<std::string>{"http://127.0.0.1:4000/d/abc?x=1#top",
                                                          "http://127.0.0.1:4000/p"}));
}

TEST_F(ControlSocket, LinesWrittenAtOnceAreAnsweredInOrder) {
  Client client(socket());
  // One write carries three requests. The carriage return before the second feed is stripped, and
  // the third request ends only when the write half closes.
  client.send("{\"open\":\"one\"}\n{\"open\":\"two\"}\r\n{\"open\":\"three\"}");
  client.finish();
  EXPECT_EQ(client.reply(), "{\"error\":\"one: relative URL without a base\",\"ok\":false}\n");
  EXPECT_EQ(client.reply(), "{\"error\":\"two: relative URL without a base\",\"ok\":false}\n");
  EXPECT_EQ(client.reply(), "{\"error\":\"three: relative URL without a base\",\"ok\":false}\n");
  // After the last reply the server closes the connection.
  EXPECT_EQ(client.reply(), std::nullopt);
}

TEST_F(ControlSocket, BadLineIsAnsweredAndTheConnectionGoesOn) {
  Client client(socket());
  EXPECT_TRUE(client.ask("not json").starts_with("{\"error\":\"not JSON: "));
  // A line that is not JSON gets an error reply, and the same connection keeps serving.
  EXPECT_EQ(client.ask(R"({"raise":true})"), "{\"ok\":true}\n");
}

TEST_F(ControlSocket, ANulByteNeverEndsALineEarly) {
  // The JSON reader stops at a NUL on its own: the whole line must still be read.
  using namespace std::string_literals;
  Client client(socket());
  // A NUL at the end, in the middle, inside a string or at the start must each make the whole line
  // not JSON, so nothing before the NUL is acted on.
  for (const std::string& line : {"{\"info\":true}\0 trailing words"s, "{\"raise\":true}\0"s,
                                  "{\"open\":\"a\0b\"}"s, "\0{\"raise\":true}"s}) {
    SCOPED_TRACE(::testing::PrintToString(line));
    EXPECT_TRUE(client.ask(line).starts_with("{\"error\":\"not JSON: "));
  }
  // None of those lines may have queued a task.
  EXPECT_EQ(m_mock->queued(), 0u);
  EXPECT_EQ(client.ask(R"({"raise":true})"), "{\"ok\":true}\n");
}

TEST_F(ControlSocket, DeeplyNestedLinesAreAnsweredOnAConnectionThreadsSmallStack) {
  // 500,000 levels of nesting. The reply must still come, and the connection must live on for the
  // raise that follows.
  constexpr std::size_t kDepth = 500'000;
  Client client(socket());
  const std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_EQ(client.ask(nested), "{\"error\":\"expected open or raise\",\"ok\":false}\n");
  const std::string in_object =
      "{\"info\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
  EXPECT_EQ(client.ask(in_object), "{\"error\":\"expected open or raise\",\"ok\":false}\n");
  // Opening braces that are never closed are not JSON.
  EXPECT_TRUE(client.ask(std::string(kDepth, '{')).starts_with("{\"error\":\"not JSON: "));
  EXPECT_EQ(client.ask(R"({"raise":true})"), "{\"ok\":true}\n");
}

TEST_F(ControlSocket, InvalidUtf8EndsTheConnectionWithoutReply) {
  Client client(socket());
  // The second line holds a byte that is not UTF-8: the connection closes after the first reply,
  // and the third request is never answered.
  client.send("{\"raise\":true}\n{\"open\":\"\xff\"}\n{\"raise\":true}\n");
  EXPECT_EQ(client.reply(), "{\"ok\":true}\n");
  EXPECT_EQ(client.reply(), std::nullopt);
  // Other connections are served as before.
  Client other(socket());
  EXPECT_EQ(other.ask(R"({"raise":true})"), "{\"ok\":true}\n");
}

TEST_F(ControlSocket, ManyClientsAtOnceEachGetTheirRepliesInOrder) {
  // 64 clients each send 1000 requests in a single write, all at the same time.
  constexpr int kClients = 64;
  constexpr int kRequests = 1000;
  std::vector<std::thread> threads;
  std::vector<int> in_order(kClients, 0);
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      Client client(socket());
      std::string batch;
      for (int i = 0; i < kRequests; ++i)
        batch += "{\"open\":\"r" + std::to_string(c) + "-" + std::to_string(i) + "\"}\n";
      client.send(batch);
      for (int i = 0; i < kRequests; ++i) {
        const std::string expected = "{\"error\":\"r" + std::to_string(c) + "-" +
                                     std::to_string(i) +
                                     ": relative URL without a base\",\"ok\":false}\n";
        // Counting stops at the first reply that is wrong or out of order, so a count below 1000
        // shows where a client's order broke.
        if (client.reply() != expected) break;
        ++in_order[static_cast<std::size_t>(c)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(in_order, std::vector<int>(kClients, kRequests));
}

TEST_F(ControlSocket, OldSocketFileIsReplaced) {
  // A second listener on the same home takes the path over; new connections reach it.
  listen_on_control_socket(m_app);
  Client client(socket());
  EXPECT_EQ(client.ask(R"({"raise":true})"), "{\"ok\":true}\n");
}

TEST_F(ControlSocket, ProcessOfAnotherUserIsClosedWithoutReply) {
  // Running a client as another user takes root, as scripts/test has in CI.
  ASSERT_EQ(::geteuid(), 0u) << "this test runs a client as another user: run it as root";
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/setpriv"))
      << "setpriv is missing: scripts/setup installs util-linux";
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/python3"))
      << "python3 is missing: scripts/setup installs it";
  ::chmod(m_home.path().c_str(), 0755);
  ::chmod(socket().c_str(), 0777);
  // The script prints connected, sends an info request and writes whatever it receives. When the
  // server closes without replying it receives nothing, so only the connected line appears.
  const std::string client =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "s.settimeout(20)\n"
      "s.connect(sys.argv[1])\n"
      "print('connected', flush=True)\n"
      "s.sendall(b'{\"info\":true}\\n')\n"
      "sys.stdout.write(s.recv(1000).decode())\n";
  os::SpawnOptions options;
  options.argv = {"/usr/bin/setpriv",
                  "--reuid=nobody",
                  "--regid=nogroup",
                  "--clear-groups",
                  "/usr/bin/python3",
                  "-c",
                  client,
                  socket()};
  const auto output = os::run_and_collect(options);
  ASSERT_TRUE(output) << output.error().text;
  EXPECT_EQ(output->out, "connected\n") << output->err;

  // The same client as the program's own user is served.
  options.argv = {"/usr/bin/python3", "-c", client, socket()};
  const auto own = os::run_and_collect(options);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->out.starts_with("connected\n{\"cli\":")) << own->out << own->err;
}

TEST(ControlSocketListen, FailureIsOneLineOnStandardError) {
  TempFolder home;
  ScopedEnv env;
  // The home is too long for the socket to stay in it, and the temporary folder too long for a
  // socket address.
  env.set("VELUN_HOME", home.path() + "/" + std::string(100, 'h'));
  const std::string temp = home.path() + "/" + std::string(120, 't');
  env.set("TMPDIR", temp);
  ::testing::internal::CaptureStderr();
  // A default handle is enough here, because listening fails before any request could use it.
  listen_on_control_socket(fw::AppHandle{});
  const std::string written = ::testing::internal::GetCapturedStderr();
  // The fallback path is computed again so the expected message can name it.
  const std::string path = *socket_path("app.sock", "velun-app");
  EXPECT_TRUE(path.starts_with(temp + "/velun-app-"));
  // The failure must be reported as exactly one line on standard error.
  EXPECT_EQ(written, "velun: could not listen on " + path + ": File name too long (os error 36)\n");
  // The folder was made for the socket even so.
  EXPECT_TRUE(std::filesystem::is_directory(temp));
}

// With no home variable set there is no place for the socket: the listener quietly does nothing
// and writes nothing.
TEST(ControlSocketListen, NoHomeNoSocket) {
  ScopedEnv env;
  env.unset("VELUN_HOME");
  env.unset("HOME");
  env.unset("USERPROFILE");
  ::testing::internal::CaptureStderr();
  listen_on_control_socket(fw::AppHandle{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace velun
