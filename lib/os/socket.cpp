/*
 * Gives Unix-domain stream sockets a small blocking interface: connect and bind turn a path into a
 * sockaddr_un and a new close-on-exec socket, UnixStream moves bytes with send, sendmsg and recv
 * while retrying EINTR, and LineReader cuts what read_some returns into lines. A LineReader holds
 * a reference to its UnixStream, so the stream must outlive it. The reader also keeps unreturned
 * bytes between calls, so reading the same stream outside it would lose or reorder data. Failures
 * come back as Result errors holding the system error text, with the path in front for connect and
 * bind.
 */
#include "os/socket.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_error.hpp"
#include "os/fs.hpp"
#include "os/text.hpp"

namespace velun::os {
namespace {

// Used where a path is known, so errors read "<path>: <error text>"; utf8_lossy keeps a path that
// is not UTF-8 printable.
Error path_error(const std::string& path, int error) {
  return Error{utf8_lossy(path) + ": " + os_error_text(error)};
}

// The value-initialised sun_path is all zero, so copying only path.size() bytes leaves the
// terminating NUL in place; with Linux's 108-byte sun_path a 107-byte path fits and a 108-byte one
// is refused.
Result<sockaddr_un> address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating NUL must fit.
  if (path.size() >= sizeof address.sun_path) return fail(path_error(path, ENAMETOOLONG));
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// SOCK_CLOEXEC is set in the creating call itself, so an exec on another thread cannot inherit the
// descriptor in between.
Result<Fd> new_socket() {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(last_os_error_text());
  return fd;
}

int largest_backlog() {
  // The kernel caps the backlog at net.core.somaxconn, which may be above the libc constant.
  if (auto text = read_file("/proc/sys/net/core/somaxconn")) {
    char* end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    // strtol stops at the file's trailing newline; no digits, or a value that is not a positive
    // int, falls back to SOMAXCONN.
    if (end != text->c_str() && value > 0 && value <= 0x7fffffff) return static_cast<int>(value);
  }
  return SOMAXCONN;
}

// Splits milliseconds into seconds and microseconds: 2500 ms becomes tv_sec 2 and tv_usec 500000;
// a zero timeout means the socket call never times out.
Result<void> set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0)
    return fail(last_os_error_text());
  return {};
}

}  // namespace

Result<UnixStream> UnixStream::connect(const std::string& path) {
  const sockaddr_un address = VELUN_TRY(address_of(path));
  Fd fd = VELUN_TRY(new_socket());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // An interrupted connect goes on in the background; a second call reports how it ended.
    int error = errno;
    // Loops only while retries keep being interrupted; a retry that succeeds, or fails with
    // EISCONN because the first attempt already finished, leaves error at 0.
    while (error == EINTR) {
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        error = 0;
      else
        error = errno == EISCONN ? 0 : errno;
    }
    if (error != 0) return fail(path_error(path, error));
  }
  return UnixStream(std::move(fd));
}

Result<void> UnixStream::set_receive_timeout(std::chrono::milliseconds timeout) const {
  return set_timeout(m_fd.get(), SO_RCVTIMEO, timeout);
}

Result<void> UnixStream::set_send_timeout(std::chrono::milliseconds timeout) const {
  return set_timeout(m_fd.get(), SO_SNDTIMEO, timeout);
}

// send may take fewer bytes than asked, so what it took is dropped and the rest resent: a 10-byte
// view taken as 6 then 4 returns after two calls. An empty view makes no system call.
Result<void> UnixStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that went away is an error value, never a SIGPIPE.
    const ssize_t n = ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> UnixStream::write_all(std::span<const std::string_view> pieces) {
  constexpr std::size_t kAtOnce = 8;
  while (!pieces.empty() && pieces.back().empty()) pieces = pieces.first(pieces.size() - 1);
  // With trailing empty pieces gone, a single piece takes the plain send loop, and no pieces at
  // all makes the loop below return at once.
  if (pieces.size() == 1) return write_all(pieces.front());
  while (!pieces.empty()) {
    iovec parts[kAtOnce];
    std::size_t count = 0;
    for (; count < kAtOnce && count < pieces.size(); ++count)
      parts[count] = {const_cast<char*>(pieces[count].data()), pieces[count].size()};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    const ssize_t n = ::sendmsg(m_fd.get(), &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    // Whole pieces written are dropped; the rest of a piece cut short goes on its own.
    auto written = static_cast<std::size_t>(n);
    // Example: pieces of 5, 3 and 4 bytes with n = 6 drop the 5-byte piece and leave written at 1,
    // so the last 2 bytes of the 3-byte piece go out alone and the next round starts at the 4-byte
    // piece.
    while (!pieces.empty() && written >= pieces.front().size()) {
      written -= pieces.front().size();
      pieces = pieces.subspan(1);
    }
    if (written > 0) {
      VELUN_TRY(write_all(pieces.front().substr(written)));
      pieces = pieces.subspan(1);
    }
  }
  return {};
}

// One recv may return fewer than size bytes; with a receive timeout set, an expired wait comes
// back as an error, not as 0.
Result<std::size_t> UnixStream::read_some(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(m_fd.get(), buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

Result<UnixStream> UnixStream::duplicate() const {
  // The lower bound of 3 keeps the copy off the standard input, output and error numbers even when
  // one of them is closed.
  const int fd = ::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return fail(last_os_error_text());
  return UnixStream(Fd(fd));
}

Result<PeerCredentials> UnixStream::peer_credentials() const {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(m_fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
    return fail(last_os_error_text());
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

// The peer's reads then see the end of the stream after the bytes already sent, while this side
// can still receive.
void UnixStream::shutdown_write() { ::shutdown(m_fd.get(), SHUT_WR); }

void UnixStream::shutdown_read() const { ::shutdown(m_fd.get(), SHUT_RD); }

Result<std::size_t> UnixStream::pending_bytes() const {
  int count = 0;
  if (::ioctl(m_fd.get(), FIONREAD, &count) != 0) return fail(last_os_error_text());
  return static_cast<std::size_t>(count);
}

// bind fails if a file already exists at path; nothing here removes one.
Result<UnixListener> UnixListener::bind(const std::string& path) {
  const sockaddr_un address = VELUN_TRY(address_of(path));
  Fd fd = VELUN_TRY(new_socket());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail(path_error(path, errno));
  if (::listen(fd.get(), largest_backlog()) != 0) return fail(path_error(path, errno));
  return UnixListener(std::move(fd));
}

Result<UnixStream> UnixListener::accept() {
  for (;;) {
    const int fd = ::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return UnixStream(Fd(fd));
    // A connection that was reset while queued is not the listener's failure.
    if (errno != EINTR && errno != ECONNABORTED) return fail(last_os_error_text());
  }
}

// A zero buffer_size becomes 1, because recv into an empty buffer returns 0, which read_line would
// take as the end of the stream.
LineReader::LineReader(UnixStream& stream, std::size_t buffer_size, ReadWatcher* watcher)
    : m_stream(stream), m_watcher(watcher), m_buffer(buffer_size == 0 ? 1 : buffer_size, '\0') {}

// m_buffer from m_start to m_end holds bytes received but not yet returned. Each round looks there
// for a line feed, otherwise moves them all into m_line, then refills with one read. With a 4-byte
// buffer and the stream "ab\ncd", the first call reads "ab\nc" and returns "ab\n". The second
// moves "c" to m_line, reads "d" and then 0, and returns "cd". A third call returns none.
Result<std::optional<std::string>> LineReader::read_line() {
  for (;;) {
    if (m_start < m_end) {
      const char* begin = m_buffer.data() + m_start;
      const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', m_end - m_start));
      if (feed != nullptr) {
        const auto length = static_cast<std::size_t>(feed - begin) + 1;
        m_line.append(begin, length);
        m_start += length;
        // std::exchange hands back the line and leaves m_line empty for the next one.
        return std::optional<std::string>(std::exchange(m_line, {}));
      }
      m_line.append(begin, m_end - m_start);
      m_start = m_end = 0;
    }
    if (m_watcher != nullptr) m_watcher->waiting(!m_line.empty());
    // On an error the partial line stays in m_line, so a later call loses nothing.
    const std::size_t n = VELUN_TRY(m_stream.read_some(m_buffer.data(), m_buffer.size()));
    if (n != 0 && m_watcher != nullptr) m_watcher->received();
    if (n == 0) {
      if (m_line.empty()) return std::optional<std::string>{};
      return std::optional<std::string>(std::exchange(m_line, {}));
    }
    m_start = 0;
    m_end = n;
  }
}

}  // namespace velun::os
