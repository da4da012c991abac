/*
 * Exercises the Unix-domain stream wrapper, the line reader built on it and the listener that
 * hands out such streams. Most tests take both ends of one socketpair as UnixStream objects, each
 * owning its descriptor, so writing on one end and shutting it down or destroying it is what the
 * other end reads. LineReader pulls bytes from a stream through a buffer of the size it is given
 * and returns one line per call with its line feed kept, telling an optional watcher about each
 * read. Failures come back as the system text with the error number appended, and connect and bind
 * put the path in front.
 */
#include "os/socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/fs.hpp"
#include "temp_folder.hpp"

namespace velun::os {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

// The usual reader buffer; the 3-byte buffer used beside it makes almost every line span several
// reads.
constexpr std::size_t kCallerBuffer = 8192;

// Two ends of one connected socket; destroying either closes its descriptor, which the other end
// sees as end of stream or a broken pipe.
struct Pair {
  UnixStream a;
  UnixStream b;
};

// EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void; if
// socketpair fails both descriptors stay -1 and the test goes on to fail on them.
Pair connected_pair() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return Pair{UnixStream(Fd(fds[0])), UnixStream(Fd(fds[1]))};
}

// read_line yields an error, an empty optional at end of stream, or a line; the first error is
// recorded and the lines read so far are returned.
std::vector<std::string> read_all_lines(UnixStream& stream, std::size_t buffer_size) {
  LineReader reader(stream, buffer_size);
  std::vector<std::string> lines;
  for (;;) {
    auto line = reader.read_line();
    if (!line) {
      ADD_FAILURE() << line.error().text;
      return lines;
    }
    // End of stream with nothing left in the buffer ends the list.
    if (!*line) return lines;
    lines.push_back(std::move(**line));
  }
}

TEST(LineReader, SplitsWhatThePeerWrote) {
  const std::string long_line(100000, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"one line", {"a\n"}, {"a\n"}},
      {"two lines in one write", {"a\nb\n"}, {"a\n", "b\n"}},
      {"a line in pieces", {"ab", "c", "d\ne"}, {"abcd\n", "e"}},
      {"last line without line feed", {"a\nb"}, {"a\n", "b"}},
      {"carriage return kept", {"x\r\n"}, {"x\r\n"}},
      {"empty lines", {"\n\n"}, {"\n", "\n"}},
      {"long line", {long_line + "\n" + "tail\n"}, {long_line + "\n", "tail\n"}},
      {"long last line", {long_line}, {long_line}},
  };
  // Each case runs with both buffer sizes, so with 3 bytes "abcd\n" takes two reads and the
  // 100,000-byte line takes thousands.
  for (const std::size_t buffer_size : {kCallerBuffer, std::size_t{3}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer_size));
      auto [reader_end, writer_end] = connected_pair();
      // A separate writer, since a long line does not fit in the socket's buffer.
      std::thread writer([&writer_end, &c] {
        for (const auto& piece : c.writes) EXPECT_TRUE(writer_end.write_all(piece));
        // Without the shutdown the reader would wait forever after the last piece, since end of
        // stream is what makes read_all_lines return.
        writer_end.shutdown_write();
      });
      EXPECT_EQ(read_all_lines(reader_end, buffer_size), c.lines);
      writer.join();
    }
  }
}

TEST(LineReader, ReceiveTimeoutIsAnErrorAndLosesNothing) {
  auto [reader_end, writer_end] = connected_pair();
  // Nothing has been written, so the first read waits 50 ms and then fails.
  ASSERT_TRUE(reader_end.set_receive_timeout(50ms));
  LineReader reader(reader_end, kCallerBuffer);

  auto line = reader.read_line();
  ASSERT_FALSE(line);
  // The time-out arrives as the system's "try again" error, not as end of stream.
  EXPECT_EQ(line.error().text, "Resource temporarily unavailable (os error 11)");

  // A line cut by a time-out is completed by the next read.
  ASSERT_TRUE(writer_end.write_all("par"));
  // "par" holds no line feed, so the reader reads again and times out; the three bytes stay in its
  // buffer.
  line = reader.read_line();
  ASSERT_FALSE(line);
  ASSERT_TRUE(writer_end.write_all("tial\nnext\n"));
  line = reader.read_line();
  ASSERT_TRUE(line) << line.error().text;
  EXPECT_EQ(**line, "partial\n");
  EXPECT_EQ(*reader.read_line().value(), "next\n");
}

// What a watcher is told, in order: "w" waiting with no line begun, "p" waiting with part of one,
// "r" bytes received.
class WatchLog final : public ReadWatcher {
 public:
  void waiting(bool partial) override { log += partial ? "p" : "w"; }
  void received() override { log += "r"; }
  std::string log;
};

TEST(LineReader, TellsItsWatcherWhetherALineIsBegunBeforeEachRead) {
  auto [reader_end, writer_end] = connected_pair();
  WatchLog watch;
  // Reads of 4 bytes take "abcd", "efg\n", "hi\nx" and "\ny\n".
  LineReader reader(reader_end, 4, &watch);
  // Everything is written and the write side shut before reading, so each read gets as many bytes
  // as the 4-byte buffer allows and the last one gets 0.
  ASSERT_TRUE(writer_end.write_all("abcdefg\nhi\nx\ny\n"));
  writer_end.shutdown_write();
  const struct {
    std::optional<std::string> line;
    std::string told;
  } steps[] = {
      {"abcdefg\n", "wrpr"}, {"hi\n", "wr"},
      {"x\n", "pr"},        // begun with the byte left from the read before
      {"y\n", ""},          // whole in the buffer: no read
      {std::nullopt, "w"},  // the end of the stream brings no bytes
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.line.value_or("<end>"));
    watch.log.clear();
    // The log is cleared per call, so it shows only that call's callbacks; received is told only
    // when bytes came in, which is why the end of stream shows "w" alone.
    EXPECT_EQ(reader.read_line().value(), step.line);
    EXPECT_EQ(watch.log, step.told);
  }
}

TEST(UnixStream, WriteToAClosedPeerIsAnErrorNotASignal) {
  auto [a, b] = connected_pair();
  { UnixStream gone = std::move(b); }
  auto written = a.write_all("x");
  ASSERT_FALSE(written);
  // The write fails with the broken-pipe error and the test process goes on, rather than being
  // ended by SIGPIPE.
  EXPECT_EQ(written.error().text, "Broken pipe (os error 32)");
}

// A small send buffer cuts the write inside pieces and between them; more pieces than one call
// takes, empty ones among them.
TEST(UnixStream, PiecesArriveWholeAndInOrder) {
  const std::string big(300 * 1024, 'b');
  std::vector<std::string> texts{"",  "head ", big, "",  "1",       "2", "3", "4",
                                 "5", "6",     "7", "8", big + "c", "",  "\n"};
  auto [a, b] = connected_pair();
  const int small = 4096;
  // With a 4096-byte send buffer a 300 KiB piece cannot go out in one call, so write_all must
  // resume partway through it.
  ASSERT_EQ(::setsockopt(a.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  std::string received;
  // The reader drains at the same time; otherwise write_all would block once the socket's buffers
  // filled. It stops on an error or on the 0 that follows shutdown_write.
  std::thread reader([&, &b = b] {
    char buffer[1000];
    for (;;) {
      const auto n = b.read_some(buffer, sizeof buffer);
      if (!n || *n == 0) return;
      received.append(buffer, *n);
    }
  });
  const std::vector<std::string_view> pieces(texts.begin(), texts.end());
  const auto written = a.write_all(std::span(pieces));
  a.shutdown_write();
  reader.join();
  // Checked only after the join: shutdown_write has already run, so the reader thread ends even
  // when the write failed.
  ASSERT_TRUE(written) << written.error().text;
  std::string whole;
  for (const auto& text : texts) whole += text;
  // Sizes first, then equality without printing, so a mismatch does not dump two strings of over
  // 600 KiB.
  EXPECT_EQ(received.size(), whole.size());
  EXPECT_TRUE(received == whole);
}

// The copy must be a new descriptor above 0 to 2 and close-on-exec, so a spawned child neither
// inherits it nor gets it as a standard stream; writes on it reach the same peer.
TEST(UnixStream, DuplicateIsCloseOnExecAboveTheStandardStreams) {
  auto [a, b] = connected_pair();
  auto copy = a.duplicate();
  ASSERT_TRUE(copy) << copy.error().text;
  EXPECT_GE(copy->fd(), 3);
  EXPECT_NE(copy->fd(), a.fd());
  EXPECT_TRUE(::fcntl(copy->fd(), F_GETFD) & FD_CLOEXEC);
  ASSERT_TRUE(copy->write_all("via copy\n"));
  LineReader reader(b, kCallerBuffer);
  EXPECT_EQ(*reader.read_line().value(), "via copy\n");
}

// Each test gets its own folder; m_path may use m_folder only because m_folder is declared, and so
// built, first.
class UnixListenerTest : public ::testing::Test {
 protected:
  TempFolder m_folder;
  std::string m_path = m_folder / "test.sock";
};

TEST_F(UnixListenerTest, ConnectAcceptAndPeerCredentials) {
  auto listener = UnixListener::bind(m_path);
  ASSERT_TRUE(listener) << listener.error().text;
  EXPECT_TRUE(::fcntl(listener->fd(), F_GETFD) & FD_CLOEXEC);

  auto client = UnixStream::connect(m_path);
  ASSERT_TRUE(client) << client.error().text;
  auto server = listener->accept();
  ASSERT_TRUE(server) << server.error().text;
  EXPECT_TRUE(::fcntl(client->fd(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(server->fd(), F_GETFD) & FD_CLOEXEC);

  // Client and server are both in this process, so the peer's uid, gid and pid are the test's own.
  const auto peer = server->peer_credentials();
  ASSERT_TRUE(peer) << peer.error().text;
  EXPECT_EQ(peer->uid, ::getuid());
  EXPECT_EQ(peer->gid, ::getgid());
  EXPECT_EQ(peer->pid, ::getpid());

  ASSERT_TRUE(client->write_all("{\"id\":\"key\"}\n"));
  LineReader reader(*server, kCallerBuffer);
  EXPECT_EQ(*reader.read_line().value(), "{\"id\":\"key\"}\n");
}

TEST_F(UnixListenerTest, ConnectErrorsPutThePathFirst) {
  ASSERT_TRUE(write_file(m_folder / "plain", ""));
  {
    // Binding and then dropping a listener leaves a path that connect answers with "Connection
    // refused", as the case below expects, rather than "No such file".
    auto closed = UnixListener::bind(m_folder / "closed.sock");
    ASSERT_TRUE(closed);
  }
  // 120 characters plus the folder are longer than a Unix socket address can hold, giving "File
  // name too long".
  const std::string too_long = m_folder.path() + "/" + std::string(120, 'l');
  // The error text carries this path with the invalid byte replaced by the replacement sequence,
  // which is invalid_text.
  const std::string invalid = m_folder.path() + "/bad\xff.sock";
  const std::string invalid_text = m_folder.path() + "/bad\xEF\xBF\xBD.sock";

  struct Case {
    const char* name;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"missing", m_path, m_path + ": No such file or directory (os error 2)"},
      {"not a socket", m_folder / "plain",
       m_folder / "plain" + ": Connection refused (os error 111)"},
      {"listener gone", m_folder / "closed.sock",
       m_folder / "closed.sock" + ": Connection refused (os error 111)"},
      {"too long", too_long, too_long + ": File name too long (os error 36)"},
      {"invalid UTF-8", invalid, invalid_text + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = UnixStream::connect(c.path);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().text, c.error);
  }
}

TEST_F(UnixListenerTest, BindErrorsPutThePathFirst) {
  auto first = UnixListener::bind(m_path);
  ASSERT_TRUE(first) << first.error().text;
  // Binding never removes a file already at the path, so a second bind fails with "Address already
  // in use".
  auto second = UnixListener::bind(m_path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, m_path + ": Address already in use (os error 98)");

  // The parent directory "no" does not exist.
  const std::string nowhere = m_folder / "no/such.sock";
  EXPECT_EQ(UnixListener::bind(nowhere).error().text,
            nowhere + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velun::os
