/*
 * Keeps one running instance per socket path. start connects to a Unix socket, and when an
 * instance answers it sends this start's arguments and working folder as one JSON line and exits
 * the process. Otherwise it binds the socket itself, and a background thread accepts later starts
 * and passes each one's args and cwd to the callback. Peers of another user are refused in both
 * directions. stop shuts the listener to end the thread, and it removes the socket file only if
 * that file is still the one this instance bound.
 */
#include "single_instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/leak_check.hpp"
#include "base/os_error.hpp"
#include "base/report.hpp"
#include "base/thread.hpp"
#include "framework/json.hpp"

namespace velun::fw {

namespace {

// A peer whose line reaches this size without a newline is dropped.
constexpr std::size_t kMaxHandOver = 1 << 20;
constexpr std::size_t kMaxIdentifier = 60;
constexpr timeval kIoTimeout{2, 0};

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The test is >= because sun_path must also hold the terminating zero that memcpy copies.
  if (path.size() >= sizeof address.sun_path) return fail(path + ": the socket path is too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

Result<os::Fd> new_socket() {
  os::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(last_os_error_text());
  return fd;
}

Result<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
    return fail(last_os_error_text());
  return credentials.uid;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  std::FILE* file = std::fopen("/proc/self/cmdline", "rb");
  if (!file) return args;
  std::string current;
  // /proc/self/cmdline ends each argument with a NUL, so each argument is pushed at its NUL; any
  // bytes after the last NUL are not kept.
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c == '\0') {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current += static_cast<char>(c);
    }
  }
  std::fclose(file);
  return args;
}

std::string working_folder() {
  std::string buffer(4096, '\0');
  // getcwd fails with ERANGE when the buffer is short, so the buffer doubles (4096, 8192, ...)
  // until the path fits. Any other error gives an empty folder.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  // The path ends at getcwd's terminating zero, not at the buffer's length.
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

// Sends this start's arguments and working folder and ends the process; returns only when the
// hand-over did not happen.
Result<void> hand_over(int fd) {
  auto uid = VELUN_TRY(peer_uid(fd));
  // A socket of another user could sit in a shared folder; never hand anything to it.
  if (uid != ::getuid()) return fail("the socket belongs to another user");
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kIoTimeout, sizeof kIoTimeout);
  Json message = {{"args", own_arguments()}, {"cwd", working_folder()}};
  // An indent of -1 keeps the message on one line, as read_line needs. replace swaps invalid UTF-8
  // in arguments for replacement characters instead of throwing.
  std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (!write_all(fd, line)) return fail(last_os_error_text());
  ::shutdown(fd, SHUT_WR);
  // _exit skips stdio flushing and static destructors, so buffered output is flushed by hand
  // first.
  std::fflush(nullptr);
  check_leaks_before_leaving();
  ::_exit(0);
}

// One line from a peer, at most kMaxHandOver bytes; none on time-out, error or overflow.
std::optional<std::string> read_line(int fd) {
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kIoTimeout, sizeof kIoTimeout);
  std::string line;
  char buffer[4096];
  while (line.size() < kMaxHandOver) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    // If the stream ends without a newline, what arrived still counts as the line, unless nothing
    // arrived.
    if (got == 0) return line.empty() ? std::nullopt : std::optional(line);
    line.append(buffer, static_cast<std::size_t>(got));
    if (auto end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      return line;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string single_instance_socket_path(std::string_view identifier) {
  std::string name;
  // Example: "My App!" with uid 1000 becomes "My_App_-1000.sock"; only the first 60 bytes of the
  // identifier are used.
  for (char c : identifier.substr(0, kMaxIdentifier)) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '-' || c == '_';
    name += safe ? c : '_';
  }
  if (name.empty()) name = "velun-app";
  name += "-" + std::to_string(::getuid()) + ".sock";
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  // XDG_RUNTIME_DIR is used only when it is set to an absolute path.
  std::string folder = runtime_dir && runtime_dir[0] == '/' ? runtime_dir : "/tmp";
  std::string path = folder + "/" + name;
  // If the full path does not fit in sun_path, the socket goes to /tmp instead.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) path = "/tmp/" + name;
  return path;
}

std::unique_ptr<SingleInstance> SingleInstance::start(const std::string& socket_path,
                                                      HandOverCallback on_hand_over) {
  auto report = [&](const std::string& text) {
    report_error("single instance: " + text);
    return nullptr;
  };
  auto address = socket_address(socket_path);
  if (!address) return report(address.error().text);
  auto client = new_socket();
  if (!client) return report(client.error().text);
  if (::connect(client->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) ==
      0) {
    // On success hand_over exits the process, so reaching the next line means the hand-over
    // failed; start reports it and returns null.
    auto handed = hand_over(client->get());
    return report(socket_path + ": " + handed.error().text);
  }
  // ENOENT (no socket file) and ECONNREFUSED (a file with nothing listening) both mean no instance
  // is running; any other error ends start.
  if (errno != ENOENT && errno != ECONNREFUSED)
    return report(socket_path + ": " + last_os_error_text());
  client->reset();

  // Nobody answers: this start becomes the running instance.
  ::unlink(socket_path.c_str());
  // The stale file is unlinked just above because bind fails on a path that already exists.
  auto listener = new_socket();
  if (!listener) return report(listener.error().text);
  if (::bind(listener->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener->get(), SOMAXCONN) != 0)
    return report(socket_path + ": " + last_os_error_text());
  struct stat info {};
  // The bound file's device and inode are recorded, so stop removes only this socket and not a
  // file that later replaced it at the same path.
  if (::stat(socket_path.c_str(), &info) != 0)
    return report(socket_path + ": " + last_os_error_text());
  return std::unique_ptr<SingleInstance>(new SingleInstance(
      socket_path, std::move(*listener), info.st_dev, info.st_ino, std::move(on_hand_over)));
}

SingleInstance::SingleInstance(std::string path, os::Fd listener, dev_t device, ino_t inode,
                               HandOverCallback on_hand_over)
    : m_path(std::move(path)),
      m_listener(std::move(listener)),
      m_device(device),
      m_inode(inode),
      m_on_hand_over(std::move(on_hand_over)) {
  // The thread uses this pointer, so the object must stay in place; start hands it out only inside
  // a unique_ptr.
  m_thread = std::thread([this] {
    name_this_thread("velun-instance");
    accept_loop();
  });
}

SingleInstance::~SingleInstance() { stop(); }

void SingleInstance::accept_loop() {
  for (;;) {
    os::Fd peer(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listener was shut down
    }
    auto uid = peer_uid(peer.get());
    // A peer whose uid cannot be read, or belongs to another user, is closed without being read.
    if (!uid || *uid != ::getuid()) continue;  // closed unread
    auto line = read_line(peer.get());
    if (!line) continue;
    Json message = Json::parse(*line, nullptr, false);
    if (!message.is_object()) continue;
    std::vector<std::string> args;
    if (auto found = message.find("args"); found != message.end() && found->is_array())
      for (const auto& arg : *found)
        if (arg.is_string()) args.push_back(arg.get<std::string>());
    std::string cwd;
    if (auto found = message.find("cwd"); found != message.end() && found->is_string())
      cwd = found->get<std::string>();
    // The callback runs on the accept thread, and no further start is accepted until it returns.
    m_on_hand_over(std::move(args), std::move(cwd));
  }
}

void SingleInstance::stop() {
  // stop runs both when called directly and from the destructor; the flag makes the second call do
  // nothing.
  if (m_stopped) return;
  m_stopped = true;
  // Wakes the blocked accept() with an error.
  ::shutdown(m_listener.get(), SHUT_RDWR);
  if (m_thread.joinable()) {
    // The last owner of the application may be the callback's own thread.
    if (m_thread.get_id() == std::this_thread::get_id())
      m_thread.detach();
    else
      m_thread.join();
  }
  m_listener.reset();
  struct stat info {};
  if (::stat(m_path.c_str(), &info) == 0 && info.st_dev == m_device && info.st_ino == m_inode)
    ::unlink(m_path.c_str());
}

}  // namespace velun::fw
