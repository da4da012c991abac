/*
 * Tests one server connection pass on the in-memory backend. A fake tool is named through
 * VELUN_APP_OTHER_CLI, and SHELL is a script that exits at once. The pass writes failures to
 * standard error with a "velun: " prefix and posts the outcome through
 * post_apply_server_outcome_task. Draining the mock backend applies the posted outcome to the
 * Windows state, where outcome() reads it.
 */
#include "server/connection.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "framework/mock_backend.hpp"
#include "os/socket.hpp"
#include "server/locate.hpp"
#include "state/windows_state.hpp"
#include "support/in_memory_velun.hpp"
#include "test_support.hpp"
#include "windows/server_outcome.hpp"

namespace velun {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_script;

// One pass on an application of the in-memory backend, with a fake tool and no login path.
class ServerConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    m_env.set("VELUN_HOME", m_home.path());
    m_env.set("SHELL", write_script(m_home / "shell", "exit 0\n"));
    auto started = m_velun.start();
    ASSERT_TRUE(started.has_value()) << started.error().text;
  }
  void TearDown() override { m_mock->drain(); }

  void tool_answers(const std::string& status_script) {
    // The tool's "version" run exits 1, so it has no build number; any other run executes the
    // given status script.
    m_env.set("VELUN_APP_OTHER_CLI",
              write_script(m_home / "tool", "[ \"$1\" = version ] && exit 1\n" + status_script));
  }
  // Runs one pass here and returns what it wrote to standard error.
  std::string run_pass() {
    ::testing::internal::CaptureStderr();
    // Standard error is captured only around the pass; the drain after it applies the posted
    // outcome before outcome() reads the state.
    run_server_connection(m_app, post_apply_server_outcome_task);
    std::string written = ::testing::internal::GetCapturedStderr();
    m_mock->drain();
    return written;
  }
  ServerOutcome outcome() { return m_app.state<Windows>().copy().server; }

  ScopedEnv m_env;
  TempFolder m_home;
  testing::InMemoryVelun m_velun;
  fw::MockBackend*& m_mock = m_velun.mock;
  fw::AppHandle& m_app = m_velun.app;
};

TEST_F(ServerConnection, FailedSearchIsWrittenAndPosted) {
  tool_answers("echo 'no server' >&2\nexit 1\n");
  // Neither tool has a build number, so the shipped one (absent here) is asked first.
  const std::string expected = shipped_cli_path() +
                               ": could not run it: No such file or directory (os error 2)\n\n" +
                               m_home / "tool" + ": no server";
  // Each tried tool's failure is joined by a blank line; the stderr copy adds the "velun: " prefix
  // and a final newline, while the state holds the bare text.
  EXPECT_EQ(run_pass(), "velun: " + expected + "\n");
  const auto state = outcome();
  ASSERT_TRUE(std::holds_alternative<Failed>(state));
  EXPECT_EQ(std::get<Failed>(state).text, expected);
}

TEST_F(ServerConnection, KeyFailureLeavesTheSuccess) {
  tool_answers("echo '{\"version\":\"0.7.1\",\"local_url\":\"http://127.0.0.1:4000/\"}'\n");
  // No socket exists, so the key fetch fails. It is written with "the server's key: " in front,
  // yet the state still records the answered base.
  EXPECT_EQ(run_pass(), "velun: the server's key: " + m_home / "velun.sock" +
                            ": No such file or directory (os error 2)\n");
  const auto state = outcome();
  ASSERT_TRUE(std::holds_alternative<Answered>(state));
  EXPECT_EQ(std::get<Answered>(state).base.href(), "http://127.0.0.1:4000/");
}

TEST_F(ServerConnection, AnsweringServerWritesNothing) {
  tool_answers("echo '{\"version\":\"0.7.1\",\"local_url\":\"http://127.0.0.1:4000/\"}'\n");
  // This listener reads the one request line, with a limit of 64, and replies with a key, so the
  // whole pass succeeds and writes nothing.
  auto listener = os::UnixListener::bind(m_home / "velun.sock").value();
  std::thread server([&listener] {
    auto connection = listener.accept().value();
    os::LineReader reader(connection, 64);
    (void)reader.read_line();
    (void)connection.write_all("{\"result\":{\"key\":\"k\"}}\n");
  });
  EXPECT_EQ(run_pass(), "");
  // Joined only after the pass, which is what connects to this thread.
  server.join();
  EXPECT_TRUE(std::holds_alternative<Answered>(outcome()));
}

}  // namespace
}  // namespace velun
