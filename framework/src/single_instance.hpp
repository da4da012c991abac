// The single-instance component: a later start hands its arguments and working folder to the
// running instance through a Unix socket and ends; the running instance listens on that socket.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "os/fd.hpp"

namespace velun::fw {

using HandOverCallback = std::function<void(std::vector<std::string> args, std::string cwd)>;

// $XDG_RUNTIME_DIR (else /tmp), then the identifier's safe characters (else "velun-app"), "-",
// the user id and ".sock".
std::string single_instance_socket_path(std::string_view identifier);

class SingleInstance {
 public:
  // Reaches the running instance: hands over and ends the process with status 0. Otherwise
  // listens (none when listening is not possible; the start goes on regardless).
  static std::unique_ptr<SingleInstance> start(const std::string& socket_path,
                                               HandOverCallback on_hand_over);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Stops listening and removes the socket file when it is still the one bound here.
  void stop();
  [[nodiscard]] const std::string& path() const { return m_path; }

 private:
  SingleInstance(std::string path, os::Fd listener, dev_t device, ino_t inode,
                 HandOverCallback on_hand_over);
  void accept_loop();

  std::string m_path;
  os::Fd m_listener;
  dev_t m_device;
  ino_t m_inode;
  HandOverCallback m_on_hand_over;
  std::thread m_thread;
  bool m_stopped = false;
};

}  // namespace velun::fw
