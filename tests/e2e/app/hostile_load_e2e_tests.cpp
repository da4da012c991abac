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

// How one connection of a flood ended.
struct Outcome {
  bool refused = false;  // the write failed: the program had already shut its reading
  std::string reply;     // the first line it got, without the line end
  bool ended = false;    // end of stream, or the line above
  std::string error;     // any other failure of writing or reading
};

// Sends each connection its request. A peer that shut its reading is an observed result (the
// test programs ignore SIGPIPE; MSG_NOSIGNAL makes this write say so even where they do not).
void send_requests(const std::vector<int>& fds, std::string_view request,
                   std::vector<Outcome>& outcomes) {
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const ssize_t n = ::send(fds[i], request.data(), request.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EPIPE) {
      outcomes[i].refused = true;
    } else if (n != static_cast<ssize_t>(request.size())) {
      outcomes[i].error = n < 0 ? std::strerror(errno) : "short write";
    }
  }
}

// Reads every connection until its first line or its end; `limit` only keeps a hang from
// holding the test. `sample` runs between the rounds of waiting.
void read_outcomes(const std::vector<int>& fds, std::vector<Outcome>& outcomes,
                   std::chrono::seconds limit, const std::function<void()>& sample) {
  std::vector<std::string> partial(fds.size());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (outcomes[i].ended || !outcomes[i].error.empty()) continue;
      waiting.push_back(pollfd{fds[i], POLLIN, 0});
      index.push_back(i);
    }
    if (waiting.empty() || std::chrono::steady_clock::now() >= deadline) return;
    sample();
    if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    for (std::size_t k = 0; k < waiting.size(); ++k) {
      if (waiting[k].revents == 0) continue;
      Outcome& outcome = outcomes[index[k]];
      char buffer[512];
      const ssize_t n = ::recv(waiting[k].fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) outcome.error = std::strerror(errno);
        continue;
      }
      std::string& line = partial[index[k]];
      line.append(buffer, static_cast<std::size_t>(n));
      if (const auto end = line.find('\n'); end != std::string::npos) {
        outcome.reply = line.substr(0, end);
        outcome.ended = true;
      } else if (n == 0) {
        if (!line.empty()) outcome.error = "the reply was cut short: " + line;
        outcome.ended = true;
      }
    }
  }
}

// The program's open descriptors; 0 when they cannot be listed.
std::size_t open_descriptors(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
  std::size_t count = 0;
  for (auto end = std::filesystem::directory_iterator(); !error && entries != end;
       entries.increment(error))
    ++count;
  return error ? 0 : count;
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
  constexpr std::size_t kLimit = 1024;
  const std::string base = start_with_server("ulimit -n " + std::to_string(kLimit) + "; ");
  ASSERT_FALSE(base.empty());
  EXPECT_TRUE(limits_line(velun().pid()).find(" " + std::to_string(kLimit) + " ") !=
              std::string::npos)
      << limits_line(velun().pid());

  // The test itself needs more than 2,000 descriptors.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  own.rlim_cur = own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_GE(own.rlim_cur, 2100u) << "the test cannot hold the flood";

  // What a lone connection is told for a request that changes nothing.
  const std::string expected = control(Json::object());
  ASSERT_TRUE(expected.find("\"ok\":false") != std::string::npos) << expected;
  const std::size_t before = open_descriptors(velun().pid());
  ASSERT_GT(before, 0u);
  std::size_t peak = before;
  const auto sample = [&] { peak = std::max(peak, open_descriptors(velun().pid())); };

  const std::string socket = os::join_path(home, "app.sock");
  std::vector<int> flood;
  std::size_t refused_at_connect = 0;
  for (int i = 0; i < 2000; ++i) {
    const int fd = connect_now(socket);
    if (fd < 0) {
      ++refused_at_connect;
    } else {
      flood.push_back(fd);
    }
  }
  sample();
  // All connect before any asks, so the program makes room by ending idle ones: a connection
  // ended before its request came refuses the request; one whose request came first is answered.
  std::vector<Outcome> outcomes(flood.size());
  send_requests(flood, "{}\n", outcomes);
  sample();

  // A tool that comes while the flood is still connected and unread is served, and the page it
  // opens loads: the engine has its descriptors.
  EXPECT_EQ(control(Json{{"open", base + "/d/after-flood"}}), "{\"ok\":true}");
  read_outcomes(flood, outcomes, 120s, sample);

  // Each connection ends with its reply, or refuses its request and then ends; never a hang.
  std::size_t answered = 0;
  std::size_t refused = 0;
  std::vector<std::string> faults;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const Outcome& outcome = outcomes[i];
    std::string fault;
    if (!outcome.error.empty()) {
      fault = outcome.error;
    } else if (!outcome.ended) {
      fault = "neither answered nor ended";
    } else if (outcome.refused) {
      ++refused;
      if (!outcome.reply.empty()) fault = "refused its request, then answered " + outcome.reply;
    } else if (outcome.reply == expected) {
      ++answered;
    } else {
      fault = outcome.reply.empty() ? "its request was sent and never answered"
                                    : "answered " + outcome.reply;
    }
    if (!fault.empty()) faults.push_back("connection " + std::to_string(i) + ": " + fault);
  }
  const std::size_t faulty = faults.size();
  if (faults.size() > 10) faults.resize(10);
  EXPECT_EQ(faulty, 0u) << "the first of them: " << ::testing::PrintToString(faults);
  std::cout << "flood: " << flood.size() << " connected, " << refused_at_connect
            << " refused at connect, " << answered << " answered, " << refused
            << " refused their request; the program held " << before << " descriptors before, "
            << peak << " at most\n";
  EXPECT_EQ(answered + refused, flood.size());
  EXPECT_GT(answered, 0u) << "the newest connections are never ended to make room";
  // Connections get at most a quarter of the limit, two descriptors each, and an eighth more
  // of them may still be closing; a few more are the program's own comings and goings.
  EXPECT_LE(peak, before + kLimit / 4 + kLimit / 32 + 16);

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
