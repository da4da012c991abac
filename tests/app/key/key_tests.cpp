/*
 * Tests the key fetch over the local server's Unix socket, and the app_key page command that hands
 * the key to documents. KeyServer binds the socket at the home's velun.sock and accepts one
 * connection on a background thread. It records the request line, then either writes a fixed reply
 * or holds the connection silent until destroyed; request() blocks until the request has been
 * recorded. KeyReplies feeds a table of replies through fetch_server_key. AppKey starts the
 * in-memory backend, opens a new window for each call, and collects app_key's asynchronous answer
 * through a promise. It checks which asking documents and ancestor chains get the key, and that
 * the origin check is repeated after the fetch.
 */
#include "key/key.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "../server/test_support.hpp"
#include "framework/mock_backend.hpp"
#include "os/socket.hpp"
#include "state/windows_state.hpp"
#include "support/in_memory_velun.hpp"

namespace velun {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

// The exact line the fetch must send, including its trailing newline, compared byte for byte.
constexpr std::string_view kRequest = "{\"id\":\"key\",\"method\":\"app.key\",\"params\":{}}\n";

// The local server's socket: answers one connection with fixed bytes, or holds it silent
// until the end of the test.
class KeyServer {
 public:
  KeyServer(const std::string& path, std::optional<std::string> reply)
      : m_listener(os::UnixListener::bind(path).value()), m_reply(std::move(reply)) {
    // The thread starts in the body, after every member is constructed, so serve never touches an
    // unbuilt mutex or flag.
    m_thread = std::thread([this] { serve(); });
  }
  ~KeyServer() {
    {
      // m_release is set under the lock before notifying, so a serve() waiting in silent mode
      // cannot miss the wakeup; join then waits for serve to return.
      std::lock_guard lock(m_mutex);
      m_release = true;
    }
    m_released.notify_all();
    m_thread.join();
  }
  KeyServer(const KeyServer&) = delete;
  KeyServer& operator=(const KeyServer&) = delete;

  // What the program sent before the reply.
  std::string request() {
    std::unique_lock lock(m_mutex);
    // Blocks until serve has stored the request; m_released carries both this wakeup and the
    // release in the destructor.
    m_released.wait(lock, [this] { return m_served; });
    return m_request;
  }

 private:
  void serve() {
    auto connection = m_listener.accept();
    // A failed accept returns without setting m_served.
    if (!connection) return;
    std::string received;
    char buffer[256];
    // Reads 256-byte chunks until the data ends in a newline, or until a read fails or returns 0
    // at end of stream.
    while (!received.ends_with('\n')) {
      auto n = connection->read_some(buffer, sizeof buffer);
      if (!n || *n == 0) break;
      received.append(buffer, *n);
    }
    // The lock is held from storing the request through the reply write; in silent mode the wait
    // releases it so the destructor can set m_release.
    std::unique_lock lock(m_mutex);
    m_request = received;
    m_served = true;
    m_released.notify_all();
    if (m_reply) {
      (void)connection->write_all(*m_reply);
    } else {
      // Holds the connection open without a word until the destructor releases it; this is what
      // makes the client's receive time out.
      m_released.wait(lock, [this] { return m_release; });
    }
  }

  os::UnixListener m_listener;
  // nullopt selects silent mode; any string, even empty, is written as the reply.
  std::optional<std::string> m_reply;
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_served = false;
  bool m_release = false;
  std::string m_request;
  std::thread m_thread;
};

class KeyExchange : public ::testing::Test {
 protected:
  // Pointing VELUN_HOME at a fresh temporary folder puts the socket at m_home/velun.sock for both
  // the code under test and KeyServer.
  void SetUp() override { m_env.set("VELUN_HOME", m_home.path()); }
  std::string socket() const { return m_home / "velun.sock"; }
  ScopedEnv m_env;
  TempFolder m_home;
};

// One row of the reply table: the bytes the server sends and the outcome fetch_server_key must
// give.
struct ReplyCase {
  const char* name;
  std::string reply;
  bool ok;
  std::string expected;  // the key, or the failure text (a text ending in ": " is a prefix)
};
// Makes gtest print only the case name for a failing row.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class KeyReplies : public KeyExchange, public ::testing::WithParamInterface<ReplyCase> {};

// Three checks follow from the row: a success compares the key; an expected text ending in ": " is
// matched as a prefix, e.g. "not JSON: " for any parse error; otherwise the error text must match
// exactly.
TEST_P(KeyReplies, ReadsTheFirstLine) {
  const ReplyCase& c = GetParam();
  KeyServer server(socket(), c.reply);
  const auto key = fetch_server_key();
  EXPECT_EQ(server.request(), kRequest);
  if (c.ok) {
    ASSERT_TRUE(key) << key.error().text;
    EXPECT_EQ(*key, c.expected);
  } else if (c.expected.ends_with(": ")) {
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().text.starts_with(c.expected)) << key.error().text;
  } else {
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().text, c.expected);
  }
}

// A key of 99,975 bytes, so the reply line is close to 100,000 bytes long.
const std::string kLongKey(100'000 - 25, 'k');

// The rows show the following. The id is not compared. Surrounding spaces and a missing newline
// are accepted. Only the first line counts. An error message wins even beside a result. A missing
// key, or a message that is not text, gives "the server handed out no key". The NUL row passes an
// explicit length of 29 so the NUL and the text after it stay in the string; the NUL is byte 23,
// after the 22 bytes of the object.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyReplies,
    ::testing::Values(
        ReplyCase{"Key", "{\"id\":\"key\",\"result\":{\"key\":\"s3cret\"}}\n", true, "s3cret"},
        ReplyCase{"IdNotCompared", "{\"id\":\"other\",\"result\":{\"key\":\"k\"}}\n", true, "k"},
        ReplyCase{"EmptyKey", "{\"result\":{\"key\":\"\"}}\n", true, ""},
        ReplyCase{"NoLineEnd", " {\"result\":{\"key\":\"z\"}} ", true, "z"},
        ReplyCase{"OnlyTheFirstLine",
                  "{\"result\":{\"key\":\"a\"}}\n{\"result\":{\"key\":\"b\"}}\n", true, "a"},
        ReplyCase{"LongLine", "{\"result\":{\"key\":\"" + kLongKey + "\"}}\n", true, kLongKey},
        ReplyCase{"ErrorMessage", "{\"result\":{\"key\":5},\"error\":{\"message\":\"not now\"}}\n",
                  false, "not now"},
        ReplyCase{"EmptyResult", "{\"result\":{}}\n", false, "the server handed out no key"},
        ReplyCase{"Array", "[]\n", false, "the server handed out no key"},
        ReplyCase{"MessageNotText", "{\"error\":{\"message\":1}}\n", false,
                  "the server handed out no key"},
        ReplyCase{"NotJson", "hello\n", false, "not JSON: "},
        ReplyCase{"NulAfterTheValue", std::string("{\"result\":{\"key\":\"k\"}}\0 more\n", 29),
                  false,
                  "not JSON: parse error at line 1, column 23: syntax error while parsing value - "
                  "a NUL byte "
                  "(U+0000) is not JSON text"},
        ReplyCase{"ClosedWithoutAWord", "", false, "not JSON: "},
        ReplyCase{"InvalidUtf8", "{\"result\":{\"key\":\"\xff\"}}\n", false,
                  "stream did not contain valid UTF-8"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// No server is bound, so the error is the socket path followed by the system's text for a missing
// file.
TEST_F(KeyExchange, MissingSocketNamesThePath) {
  const auto key = fetch_server_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text, socket() + ": No such file or directory (os error 2)");
}

// With all three variables unset there is no home folder, so no socket path can be formed.
TEST_F(KeyExchange, NoHomeFolder) {
  m_env.unset("VELUN_HOME");
  m_env.unset("HOME");
  m_env.unset("USERPROFILE");
  const auto key = fetch_server_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text, "no velun home");
}

// Slow by nature: the receive waits its full 5 s.
TEST_F(KeyExchange, SilentServerTimesOut) {
  // The silent server accepts and reads but never replies; the error is the system's would-block
  // text rather than a message of the program's own.
  KeyServer server(socket(), std::nullopt);
  const auto key = fetch_server_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text, "Resource temporarily unavailable (os error 11)");
}

// The page command on the in-memory backend.
class AppKey : public KeyExchange {
 protected:
  void SetUp() override {
    KeyExchange::SetUp();
    // The backend must start before any test creates windows or touches the Windows state.
    auto started = m_velun.start();
    ASSERT_TRUE(started.has_value()) << started.error().text;
  }
  // Runs the mock backend's queued work before the fixture's members are destroyed.
  void TearDown() override { m_mock->drain(); }

  void answer(const std::string& base) { m_velun.answer(base); }
  // Calls app_key from a document at address in a new view; returns (ok, value).
  std::pair<bool, fw::Json> call_from(const std::string& address) {
    // The origin list holds only the view address's own origin, so the caller is a single
    // top-level document.
    return call_from_document(address, {fw::MockBackend::origin_of(address)});
  }
  // The same from a document of this origin (a frame's, or one the view shows no more).
  std::pair<bool, fw::Json> call_from_document(const std::string& view_address,
                                               const std::vector<std::string>& origin,
                                               const std::function<void()>& while_fetching = {}) {
    const std::string address = view_address;
    // The counter makes every window label unique, so each call gets a new window and view.
    const std::string label = "page-" + std::to_string(++m_pages);
    fw::WindowOptions window;
    window.label = label;
    fw::WebviewOptions view;
    view.label = label;
    view.url = fw::WebviewUrl::external(address);
    auto made = m_app.create_window(std::move(window), std::move(view));
    EXPECT_TRUE(made.has_value());
    std::promise<std::pair<bool, fw::Json>> answered;
    auto future = answered.get_future();
    // The resolver fulfils the promise, which is captured by reference; the wait below must finish
    // before this frame returns.
    app_key(fw::Webview(m_app, label), origin, fw::Resolver([&answered](bool ok, fw::Json value) {
              answered.set_value({ok, std::move(value)});
            }));
    // Runs after app_key has returned but before its answer is awaited, so the hook can act while
    // a fetch is under way.
    if (while_fetching) while_fetching();
    // Allows 10 s for the answer; get then yields the pair.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }

  testing::InMemoryVelun m_velun;
  fw::MockBackend*& m_mock = m_velun.mock;
  fw::AppHandle& m_app = m_velun.app;
  int m_pages = 0;
};

// No answer yet and a Failed outcome both give the same refusal, so only an answered server lets a
// key out.
TEST_F(AppKey, RefusedBeforeTheServerAnswered) {
  EXPECT_EQ(call_from("app://localhost/index.html"),
            std::pair(false, fw::Json("the server has not answered yet")));
  // Sets the outcome directly, with no server pass.
  m_app.state<Windows>().with([](WindowsData& data) { data.server = Failed{"down"}; });
  EXPECT_EQ(call_from("http://127.0.0.1:4000/x"),
            std::pair(false, fw::Json("the server has not answered yet")));
}

TEST_F(AppKey, OnlyTheServersOriginGetsTheKey) {
  answer("http://127.0.0.1:4000/");
  // Each page differs from the answered base in host, port or scheme, or has an opaque or app
  // origin.
  for (const char* page :
       {"app://localhost/index.html", "http://localhost:4000/x", "http://127.0.0.1:4001/x",
        "https://127.0.0.1:4000/x", "about:blank", "data:text/html,hi"}) {
    EXPECT_EQ(call_from(page), std::pair(false, fw::Json("only the server's pages get the key")))
        << page;
  }
}

// The view's address moves to the server page before the foreign document that asked has gone.
TEST_F(AppKey, TheAskingDocumentCountsNotTheViewsAddress) {
  answer("http://127.0.0.1:4000/");
  // Only the last call reaches this server; the refused calls never connect.
  KeyServer server(socket(), "{\"result\":{\"key\":\"secret\"}}\n");
  for (const char* origin : {"http://127.0.0.2:4000", "null", "app://localhost"}) {
    EXPECT_EQ(call_from_document("http://127.0.0.1:4000/x", {origin}),
              std::pair(false, fw::Json("only the server's pages get the key")))
        << origin;
  }
  // The view sits at a foreign address, but the asking document's origin is the server's, so it
  // gets the key.
  EXPECT_EQ(call_from_document("http://127.0.0.2:4000/", {"http://127.0.0.1:4000"}),
            std::pair(true, fw::Json("secret")));
}

// A server document framed in any other document, at any depth, does not get the key; framed
// only in the server's own documents it does.
TEST_F(AppKey, EveryDocumentAroundTheCallerMustBeTheServers) {
  answer("http://127.0.0.1:4000/");
  const std::string own = "http://127.0.0.1:4000";
  struct Row {
    const char* name;
    // Each row lists origins from the caller outwards, so one foreign entry at any depth must
    // refuse.
    std::vector<std::string> documents;  // the caller's origin, then its ancestors', nearest first
    bool gets_the_key;
  };
  const std::vector<Row> rows = {
      {"top", {own}, true},
      {"framed_by_the_server", {own, own, own}, true},
      {"framed_by_another_port", {own, "http://127.0.0.1:4001"}, false},
      {"framed_by_localhost", {own, "http://localhost:4000"}, false},
      {"another_port_further_out", {own, own, "http://127.0.0.1:4001"}, false},
      {"framed_by_an_opaque_document", {own, "null"}, false},
      {"framed_by_the_start_page", {own, "app://localhost"}, false},
  };
  for (const auto& row : rows) {
    // A refused call never reaches the server; a granted one fetches the key once.
    std::optional<KeyServer> server;
    if (row.gets_the_key) {
      // The previous row's socket file is removed, so the new listener binds the path afresh.
      std::filesystem::remove(socket());
      server.emplace(socket(), "{\"result\":{\"key\":\"secret\"}}\n");
    }
    // A refused row has no server, so a call that did fetch would fail with a socket error instead
    // of the refusal text.
    const auto answered = call_from_document(own + "/x", row.documents);
    EXPECT_EQ(answered, row.gets_the_key
                            ? std::pair(true, fw::Json("secret"))
                            : std::pair(false, fw::Json("only the server's pages get the key")))
        << row.name;
  }
}

// The server may answer anew, elsewhere, while a key is on its way: the asking document is
// checked again when the fetch ends, and that check comes first.
TEST_F(AppKey, TheAskingDocumentIsCheckedAgainWhenTheKeyArrives) {
  answer("http://127.0.0.1:4000/");
  // The silent server keeps the fetch pending while the hook runs.
  std::optional<KeyServer> server(std::in_place, socket(), std::nullopt);
  auto moved = call_from_document("http://127.0.0.1:4000/x", {"http://127.0.0.1:4000"}, [&] {
    // Waiting for the request proves the fetch has begun before the base moves.
    EXPECT_EQ(server->request(), kRequest);  // the fetch is under way
    answer("http://127.0.0.1:5000/");
    // Destroying the server closes the connection, so the fetch ends in an error. The expected
    // refusal shows that the repeated origin check is decided before that error.
    server.reset();  // the fetch ends
  });
  // The base moved from port 4000 to 5000, so the asking origin no longer matches.
  EXPECT_EQ(moved, std::pair(false, fw::Json("only the server's pages get the key")));
}

// Each call opens a new connection: the second key differs, an empty key is passed through, and
// once the socket is gone the fetch error text reaches the page.
TEST_F(AppKey, ServerPageGetsTheKeyFetchedAfresh) {
  answer("http://127.0.0.1:4000/");
  {
    KeyServer server(socket(), "{\"result\":{\"key\":\"first\"}}\n");
    // Query and fragment do not affect the origin check.
    EXPECT_EQ(call_from("http://127.0.0.1:4000/x?y#z"), std::pair(true, fw::Json("first")));
  }
  {
    std::filesystem::remove(socket());
    KeyServer server(socket(), "{\"result\":{\"key\":\"\"}}\n");
    EXPECT_EQ(call_from("http://127.0.0.1:4000/"), std::pair(true, fw::Json("")));
  }
  std::filesystem::remove(socket());
  EXPECT_EQ(call_from("http://127.0.0.1:4000/"),
            std::pair(false, fw::Json(socket() + ": No such file or directory (os error 2)")));
}

}  // namespace
}  // namespace velun
