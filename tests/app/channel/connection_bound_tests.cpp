// The bound on control connections, seen from outside a server process with a lowered
// descriptor limit: idle and stuck clients never keep an honest tool waiting, and the server's
// descriptors stay bounded.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../server/test_support.hpp"
#include "channel/connection_roster.hpp"
#include "channel/control_socket.hpp"
#include "os/descriptor_limit.hpp"
#include "os/process.hpp"
#include "os/socket.hpp"

namespace velun {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempFolder;

// A generous deadline: only a hang may fail a test, never slowness.
constexpr auto kDeadline = 20s;

// The control socket served by tests/app/channel/control_server.cpp.
class ServerProcess {
 public:
  // `option`: "no-threads" or "stall=MS" (see control_server.cpp).
  ServerProcess(const std::string& home, std::uint64_t soft_limit,
                std::vector<std::string> prefix = {}, std::string option = {})
      : m_home(home) {
    os::SpawnOptions options;
    options.argv = std::move(prefix);
    options.argv.push_back(VELUN_CONTROL_SERVER);
    options.argv.push_back(std::to_string(soft_limit));
    if (!option.empty()) options.argv.push_back(std::move(option));
    options.in = os::Stdio::Pipe;
    options.err = os::Stdio::Pipe;
    m_env.set("VELUN_HOME", home);
    m_child.emplace(os::spawn(options).value());
  }
  ~ServerProcess() {
    if (m_child) (void)m_child->kill();
  }

  // Waits for the file the server writes once it serves; false when it ended first.
  bool ready() {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < until) {
      if (std::filesystem::exists(m_home + "/ready")) return true;
      if (!running()) return false;
      os::sleep_for(5ms);
    }
    return false;
  }
  bool running() {
    const auto status = m_child->try_wait();
    return status && !status->has_value();
  }
  std::size_t descriptors() const {
    const std::string folder = "/proc/" + std::to_string(m_child->pid()) + "/fd";
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
  }
  std::string socket() const { return m_home + "/app.sock"; }
  // Ends the server (its standard input closes) and gives what it wrote on standard error.
  std::string finish() {
    auto output = m_child->collect();
    return output ? output->err : output.error().text;
  }

 private:
  ScopedEnv m_env;
  std::string m_home;
  std::optional<os::Child> m_child;
};

os::UnixStream connect_to(const std::string& path) {
  auto stream = os::UnixStream::connect(path);
  EXPECT_TRUE(stream) << stream.error().text;
  (void)stream->set_receive_timeout(kDeadline);
  return std::move(*stream);
}

// The next line on a stream; "<end of stream>" or the error when there is none.
std::string next_line(os::LineReader& reader) {
  auto line = reader.read_line();
  if (!line) return "<" + line.error().text + ">";
  return line->value_or("<end of stream>");
}

std::string ask(os::UnixStream& stream, std::string_view request) {
  if (!stream.write_all(std::string(request) + "\n")) return "<not written>";
  os::LineReader reader(stream, 4096);
  return next_line(reader);
}

// The test process holds every client: it needs more descriptors than a server under test.
bool raise_own_limit(std::size_t needed) {
  (void)os::raise_descriptor_limit();
  return os::descriptor_limit() >= needed;
}

struct FloodCase {
  std::uint64_t soft_limit;  // 0: the limit the test was started with
  std::size_t idle;
};
void PrintTo(const FloodCase& c, std::ostream* os) {
  *os << c.idle << " idle, limit "
      << (c.soft_limit == 0 ? "default" : std::to_string(c.soft_limit));
}

class IdleFlood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(IdleFlood, NeverSilencesTheTool) {
  const FloodCase c = GetParam();
  ASSERT_TRUE(raise_own_limit(c.idle + 64))
      << "the test holds " << c.idle + 64 << " clients; the hard descriptor limit is lower";
  TempFolder home;
  ServerProcess server(home.path(), c.soft_limit);
  ASSERT_TRUE(server.ready());
  const std::size_t base = server.descriptors();
  const std::uint64_t limit = c.soft_limit != 0 ? c.soft_limit : os::start_descriptor_limit();
  const std::size_t bound = control_connection_limit(limit);
  std::string info;
  {
    os::UnixStream first = connect_to(server.socket());
    info = ask(first, R"({"info":true})");
  }
  ASSERT_TRUE(info.starts_with("{\"cli\":")) << info;

  // A client that writes requests and never reads their replies: its connection stays in the
  // middle of a request, its server thread blocked writing.
  constexpr int kStuckRequests = 20000;
  os::UnixStream stuck = connect_to(server.socket());
  std::string batch;
  for (int i = 0; i < kStuckRequests; ++i) batch += "{\"info\":true}\n";
  std::thread writer([&] { EXPECT_TRUE(stuck.write_all(batch)); });
  // Replies have begun to arrive: the server is at work on it.
  for (auto until = std::chrono::steady_clock::now() + kDeadline;
       stuck.pending_bytes().value_or(0) == 0 && std::chrono::steady_clock::now() < until;)
    os::sleep_for(1ms);

  std::vector<os::UnixStream> idle;
  idle.reserve(c.idle);
  for (std::size_t i = 0; i < c.idle; ++i) idle.push_back(connect_to(server.socket()));

  // A tool that comes now is answered.
  os::UnixStream tool = connect_to(server.socket());
  EXPECT_EQ(ask(tool, R"({"info":true})"), info);
  EXPECT_TRUE(server.running());
  // Two descriptors a connection, and the one still waiting for room.
  EXPECT_LE(server.descriptors(), base + 2 * ConnectionRoster::most_open(bound) + 1);

  // Beyond the bound the oldest idle connections made room; below it every one is still served.
  os::LineReader oldest(idle.front(), 4096);
  if (c.idle + 2 > bound) {
    EXPECT_EQ(next_line(oldest), "<end of stream>");
  } else {
    EXPECT_EQ(ask(idle.front(), R"({"info":true})"), info);
  }
  // The stuck connection was never cut: every request is answered, in order.
  os::LineReader replies(stuck, 4096);
  int answered = 0;
  while (answered < kStuckRequests && next_line(replies) == info) ++answered;
  writer.join();
  EXPECT_EQ(answered, kStuckRequests);
  EXPECT_EQ(server.finish(), "");
}

INSTANTIATE_TEST_SUITE_P(Flood, IdleFlood,
                         ::testing::Values(FloodCase{1024, 64}, FloodCase{1024, 300},
                                           FloodCase{1024, 2000}, FloodCase{0, 64},
                                           FloodCase{0, 300}, FloodCase{0, 2000}));

TEST(ConnectionBound, TheConnectionIdleLongestMakesRoomAndOneMidRequestStays) {
  TempFolder home;
  ServerProcess server(home.path(), 64);
  ASSERT_TRUE(server.ready());
  const std::size_t bound = control_connection_limit(64);
  ASSERT_EQ(bound, 8u);
  const std::string ok = "{\"ok\":true}\n";
  // Eight served connections, last active in the order 1, 2, ..., 7, 0.
  std::vector<os::UnixStream> clients;
  for (std::size_t i = 0; i < bound; ++i) {
    clients.push_back(connect_to(server.socket()));
    ASSERT_EQ(ask(clients.back(), R"({"raise":true})"), ok);
  }
  ASSERT_EQ(ask(clients[0], R"({"raise":true})"), ok);
  // Client 3 is in the middle of a request: half a line sent.
  ASSERT_TRUE(clients[3].write_all(R"({"raise":)"));

  // Three newcomers: each is answered, and 1, 2 and 4 (3 is skipped) make room, oldest first.
  for (const std::size_t gone : {1u, 2u, 4u}) {
    SCOPED_TRACE(gone);
    clients.push_back(connect_to(server.socket()));
    EXPECT_EQ(ask(clients.back(), R"({"info":true})").substr(0, 7), "{\"cli\":");
    os::LineReader reader(clients[gone], 4096);
    EXPECT_EQ(next_line(reader), "<end of stream>");
  }
  ASSERT_TRUE(clients[3].write_all("true}\n"));
  os::LineReader rest(clients[3], 4096);
  EXPECT_EQ(next_line(rest), ok);
  for (const std::size_t kept : {0u, 5u, 6u, 7u})
    EXPECT_EQ(ask(clients[kept], R"({"raise":true})"), ok);
  EXPECT_EQ(server.finish(), "");
}

// The time after which an unfinished line counts as stalled, shortened for the tests below.
constexpr auto kStall = 2s;
const std::string kStallOption =
    "stall=" + std::to_string(std::chrono::milliseconds(kStall).count());

// Waits until bytes have come on a stream, leaving them unread.
bool bytes_arrive(const os::UnixStream& stream) {
  for (auto until = std::chrono::steady_clock::now() + kDeadline;
       std::chrono::steady_clock::now() < until;) {
    if (stream.pending_bytes().value_or(0) != 0) return true;
    os::sleep_for(1ms);
  }
  return false;
}

TEST(ConnectionBound, UnfinishedLinesMakeRoomOnceStalled) {
  TempFolder home;
  ServerProcess server(home.path(), 64, {}, kStallOption);
  ASSERT_TRUE(server.ready());
  const std::size_t bound = control_connection_limit(64);
  // Every served connection sends a request and half of the next one, then stops. The first
  // reply is left unread: its arrival shows the half line taken up.
  const auto began = std::chrono::steady_clock::now();
  std::vector<os::UnixStream> stopped;
  for (std::size_t i = 0; i < bound; ++i) {
    stopped.push_back(connect_to(server.socket()));
    ASSERT_TRUE(stopped.back().write_all("{\"info\":true}\n{\"raise\":"));
    ASSERT_TRUE(bytes_arrive(stopped.back()));
  }

  const auto came = std::chrono::steady_clock::now();
  os::UnixStream tool = connect_to(server.socket());
  const std::string info = ask(tool, R"({"info":true})");
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(info.starts_with("{\"cli\":")) << info;
  EXPECT_LE(answered - came, kStall + 1s);
  // No line was taken for stalled before it had waited the whole time.
  EXPECT_GE(answered - began, kStall);

  // The one stalled longest made room; the reply it was owed is still there to read.
  os::LineReader first(stopped[0], 4096);
  EXPECT_EQ(next_line(first), info);
  EXPECT_EQ(next_line(first), "<end of stream>");
  // The others finish their lines late and are answered.
  for (std::size_t i = 1; i < bound; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(stopped[i].write_all("true}\n"));
    os::LineReader reader(stopped[i], 4096);
    EXPECT_EQ(next_line(reader), info);
    EXPECT_EQ(next_line(reader), "{\"ok\":true}\n");
  }
  EXPECT_EQ(server.finish(), "");
}

TEST(ConnectionBound, ALineSentSlowlyIsNeverCut) {
  TempFolder home;
  ServerProcess server(home.path(), 64, {}, kStallOption);
  ASSERT_TRUE(server.ready());
  const std::size_t bound = control_connection_limit(64);
  const std::string ok = "{\"ok\":true}\n";
  // Every served connection is in the middle of a long line, a byte every 100 ms (JSON's
  // blanks), for longer than a stall.
  std::vector<os::UnixStream> slow;
  for (std::size_t i = 0; i < bound; ++i) {
    slow.push_back(connect_to(server.socket()));
    ASSERT_TRUE(slow.back().write_all("{\"raise\":true}\n{\"raise\":"));
    os::LineReader reader(slow.back(), 4096);
    ASSERT_EQ(next_line(reader), ok);
  }
  os::UnixStream tool = connect_to(server.socket());
  ASSERT_TRUE(tool.write_all("{\"info\":true}\n"));
  const auto until = std::chrono::steady_clock::now() + 2 * kStall + kStall / 2;
  while (std::chrono::steady_clock::now() < until) {
    os::sleep_for(100ms);
    // A connection cut to make room would refuse the byte.
    for (std::size_t i = 0; i < bound; ++i) ASSERT_TRUE(slow[i].write_all(" ")) << i;
  }

  // The first line ends: that connection is idle again and makes room for the tool.
  ASSERT_TRUE(slow[0].write_all("true}\n"));
  os::LineReader first(slow[0], 4096);
  EXPECT_EQ(next_line(first), ok);
  EXPECT_EQ(next_line(first), "<end of stream>");
  os::LineReader tool_reader(tool, 4096);
  EXPECT_TRUE(next_line(tool_reader).starts_with("{\"cli\":"));
  for (std::size_t i = 1; i < bound; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(slow[i].write_all("true}\n"));
    os::LineReader reader(slow[i], 4096);
    EXPECT_EQ(next_line(reader), ok);
  }
  EXPECT_EQ(server.finish(), "");
}

TEST(ConnectionBound, NoThreadForAConnectionClosesTheSocketWithOneLine) {
  // A limit on threads binds only a process without privileges: root runs the server as nobody.
  std::vector<std::string> prefix;
  TempFolder home;
  if (::geteuid() == 0) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/setpriv"))
        << "setpriv is missing: scripts/setup installs util-linux";
    prefix = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    std::filesystem::permissions(home.path(), std::filesystem::perms::all);
  }
  ServerProcess server(home.path(), 0, prefix, "no-threads");
  ASSERT_TRUE(server.ready()) << "the server did not start: " << server.finish();
  // The first connection finds no thread to serve it; the socket closes behind it.
  os::UnixStream first = connect_to(server.socket());
  os::LineReader reader(first, 4096);
  EXPECT_EQ(next_line(reader), "<end of stream>");
  bool refused = false;
  for (auto until = std::chrono::steady_clock::now() + kDeadline;
       !refused && std::chrono::steady_clock::now() < until;) {
    refused = !os::UnixStream::connect(server.socket());
    if (!refused) os::sleep_for(1ms);
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(server.running());
  EXPECT_EQ(server.finish(),
            "velun: control socket closed: could not start a connection thread: Resource "
            "temporarily unavailable (os error 11)\n");
}

}  // namespace
}  // namespace velun
