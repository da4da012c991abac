// The program under hostile load: a flood of idle control connections with a low descriptor
// limit, and a status query that never ends.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "velun_e2e.hpp"

namespace velun::e2e {
namespace {

// One connection to the control socket made without waiting: -1 when the system refuses it
// (the listening socket's queue is full).
int connect_now(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The connections among `fds` that get a reply, each read until it answers or ends; `limit`
// only keeps a hang from holding the test.
std::size_t answered_within(const std::vector<int>& fds, std::chrono::milliseconds limit) {
  std::vector<bool> done(fds.size(), false);
  std::size_t answered = 0;
  std::size_t finished = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (finished < fds.size() && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> waiting;
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (!done[i]) waiting.push_back(pollfd{fds[i], POLLIN, 0});
    if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    for (const auto& entry : waiting) {
      if (!(entry.revents & POLLIN)) continue;
      char buffer[256];
      if (::read(entry.fd, buffer, sizeof buffer) > 0) ++answered;
      ++finished;
      for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i] == entry.fd) done[i] = true;
    }
  }
  return answered;
}

std::size_t open_descriptors(pid_t pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++count;
  return count;
}

std::string limits_line(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);)
    if (line.starts_with("Max open files")) return line;
  return {};
}

// Gone, or a zombie nobody reaps.
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

class HostileLoadE2eTest : public VelunE2eTest {};

TEST_F(HostileLoadE2eTest, AFloodOfIdleConnectionsUnderALowDescriptorLimitCrashesNothing) {
  // The shell lowers both limits, so the program cannot raise its way out of the flood.
  const std::string base = start_with_server("ulimit -n 1024; ");
  ASSERT_FALSE(base.empty());
  EXPECT_TRUE(limits_line(velun().pid()).find(" 1024 ") != std::string::npos)
      << limits_line(velun().pid());

  // The test itself needs more than 2,000 descriptors.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  own.rlim_cur = own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_GE(own.rlim_cur, 2100u) << "the test cannot hold the flood";

  const std::string socket = os::join_path(home, "app.sock");
  std::vector<int> flood;
  std::size_t refused = 0;
  for (int i = 0; i < 2000; ++i) {
    const int fd = connect_now(socket);
    if (fd < 0) {
      ++refused;
    } else {
      flood.push_back(fd);
    }
  }
  // Every connection asks for nothing that changes the program, and each is answered: the
  // connections served longest ago make room for the later ones, within a bounded number of
  // descriptors.
  for (int fd : flood) (void)::write(fd, "{}\n", 3);
  const std::size_t answered = answered_within(flood, 60s);
  const std::size_t held = open_descriptors(velun().pid());
  std::cout << "flood: " << flood.size() << " connected, " << refused << " refused, " << answered
            << " answered, the program holding " << held << " descriptors\n";
  EXPECT_EQ(answered, flood.size());
  EXPECT_LT(held, 1024u);

  // A tool that comes while the flood is still connected is served, and the page it opens
  // loads: the engine has its descriptors.
  EXPECT_EQ(control(Json{{"open", base + "/d/after-flood"}}), "{\"ok\":true}");
  EXPECT_TRUE(wait_for([&] { return !loads_of("/d/after-flood").empty(); }, 60s))
      << reports().dump();
  EXPECT_TRUE(velun().running());

  // Once the flood ends, a tool is served as before.
  for (int fd : flood) ::close(fd);
  EXPECT_EQ(control(Json{{"raise", true}}), "{\"ok\":true}");
  EXPECT_TRUE(velun().running());
}

TEST_F(HostileLoadE2eTest, AStatusQueryGetsOnlyItsStreamsAndEndsWithTheProgram) {
  // A status query that never ends, and tells its process id first.
  const std::string tool = os::join_path(work(), "endless-velun");
  const std::string pid_file = os::join_path(work(), "query.pid");
  ASSERT_TRUE(os::write_file(tool,
                             "#!/bin/sh\n"
                             "if [ \"$1\" = --json ]; then\n"
                             "  echo $$ > '" +
                                 pid_file +
                                 ".part'\n"
                                 "  mv '" +
                                 pid_file + ".part' '" + pid_file +
                                 "'\n"
                                 "  while :; do sleep 0.1; done\n"
                                 "fi\n"
                                 "exec '" VELUN_STAND_IN_PATH "' \"$@\"\n"));
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  ::setenv("VELUN_APP_OTHER_CLI", tool.c_str(), 1);

  // Not one of the fixture's processes: with no server ever started there is nothing to wait for.
  VelunProcess program(os::join_path(work(), "velun.log"));
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(wait_for([&] { return os::exists(pid_file); }, 60s));
  const pid_t query = std::stoi(os::read_file(pid_file).value_or("0"));
  ASSERT_GT(query, 0);
  // The file is renamed into place by a command run after the echo's redirection was undone:
  // the shell now holds only what it was given.

  // Standard input, output and error, and nothing of the program's own: any other descriptor
  // is the shell's handle on its script.
  const std::string fd_folder = "/proc/" + std::to_string(query) + "/fd";
  std::set<std::string> passed;
  for (const auto& entry : std::filesystem::directory_iterator(fd_folder)) {
    const std::string number = entry.path().filename().string();
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (number == "0" || number == "1" || number == "2") {
      passed.insert(number);
    } else {
      EXPECT_EQ(target, tool) << "descriptor " << number << " reached the query";
    }
  }
  EXPECT_EQ(passed, (std::set<std::string>{"0", "1", "2"}));
  EXPECT_FALSE(process_ended(query));

  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  EXPECT_TRUE(wait_for([&] { return !program.running(); }, 30s));
  EXPECT_TRUE(wait_for([&] { return process_ended(query); }, 10s))
      << "the query outlived the program";
  if (!process_ended(query)) ::kill(query, SIGKILL);
  ::setenv("VELUN_APP_OTHER_CLI", VELUN_STAND_IN_PATH, 1);
}

}  // namespace
}  // namespace velun::e2e
