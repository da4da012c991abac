// Unix-domain stream sockets. Every descriptor is close-on-exec. Errors of connect and bind put
// the path first: "<path as text>: <system error text>".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "os/fd.hpp"

namespace velun::os {

struct PeerCredentials {
  pid_t pid;
  uid_t uid;
  gid_t gid;
};

class UnixStream {
 public:
  explicit UnixStream(Fd fd) : m_fd(std::move(fd)) {}
  [[nodiscard]] static Result<UnixStream> connect(const std::string& path);

  [[nodiscard]] Result<void> set_receive_timeout(std::chrono::milliseconds timeout) const;
  [[nodiscard]] Result<void> set_send_timeout(std::chrono::milliseconds timeout) const;
  // Writes every byte (retrying short writes and EINTR). The error is the system error text.
  [[nodiscard]] Result<void> write_all(std::string_view bytes);
  // The pieces one after the other, as one write where the socket takes them at once.
  [[nodiscard]] Result<void> write_all(std::span<const std::string_view> pieces);
  // One read of at most `size` bytes; 0 at the end of the stream; EINTR retried.
  [[nodiscard]] Result<std::size_t> read_some(char* buffer, std::size_t size);
  // A new descriptor for the same socket, close-on-exec, the lowest free number from 3 up.
  [[nodiscard]] Result<UnixStream> duplicate() const;
  [[nodiscard]] Result<PeerCredentials> peer_credentials() const;
  void shutdown_write();
  // Ends reading: a blocked or later read gets the end of the stream once the bytes already
  // received are read, and the peer's further writes fail. Writing goes on.
  void shutdown_read() const;
  // Bytes received and not yet read.
  [[nodiscard]] Result<std::size_t> pending_bytes() const;

  [[nodiscard]] int fd() const { return m_fd.get(); }

 private:
  Fd m_fd;
};

class UnixListener {
 public:
  explicit UnixListener(Fd fd) : m_fd(std::move(fd)) {}
  // Creates the socket, binds it to path and listens with the system's largest backlog.
  [[nodiscard]] static Result<UnixListener> bind(const std::string& path);
  [[nodiscard]] Result<UnixStream> accept();
  [[nodiscard]] int fd() const { return m_fd.get(); }

 private:
  Fd m_fd;
};

// Told around each read of a LineReader, on the reading thread: lets another thread tell a
// reader waiting for a line from one in the middle of it, without a system call of its own.
class ReadWatcher {
 public:
  // Before a read that may block; `partial` when part of a line has come.
  virtual void waiting(bool partial) = 0;
  // After a read that brought bytes.
  virtual void received() = 0;

 protected:
  ~ReadWatcher() = default;
};

// Reads lines through a buffer of a fixed size; a line has no length limit.
class LineReader {
 public:
  LineReader(UnixStream& stream, std::size_t buffer_size, ReadWatcher* watcher = nullptr);
  // The next line with its line feed (the last line of a stream may lack it); none at the end of
  // the stream before any byte. Bytes are raw: the caller checks UTF-8.
  [[nodiscard]] Result<std::optional<std::string>> read_line();

 private:
  UnixStream& m_stream;
  ReadWatcher* m_watcher;
  std::string m_buffer;
  std::string m_line;  // the line read so far
  std::size_t m_start = 0;
  std::size_t m_end = 0;
};

}  // namespace velun::os
