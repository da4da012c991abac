// Starts a child the way the program does, from a process whose start the test arranges, and
// writes what the child saw to standard error (standard output may be closed).
//   spawn_probe limit        raises the descriptor limit as the program does, then reports the
//                            soft limit a child gets
//   spawn_probe streams OUT  starts a child whose standard output is OUT ("null" or "pipe") and
//                            whose standard error is piped, and reports both
#include <unistd.h>

#include <string>
#include <string_view>

#include "os/descriptor_limit.hpp"
#include "os/process.hpp"

namespace {

void say(const std::string& text) { (void)::write(2, text.data(), text.size()); }

int report(const velun::Result<velun::os::Output>& output) {
  if (!output) {
    say("failed: " + output.error().text + "\n");
    return 1;
  }
  say("out=[" + output->out + "] err=[" + output->err + "]\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velun::os;
  const std::string_view mode = argc > 1 ? argv[1] : "";
  SpawnOptions options;
  if (mode == "limit" && argc == 2) {
    say("raised=" + std::to_string(raise_descriptor_limit()) + "\n");
    options.argv = {"sh", "-c",
                    "ulimit -Sn; awk '/^Max open files/ { print $4 }' /proc/self/limits"};
    return report(run_and_collect(options));
  }
  if (mode == "streams" && argc == 3) {
    options.argv = {"sh", "-c", "echo to-out; echo to-err >&2"};
    options.out = std::string_view(argv[2]) == "pipe" ? Stdio::Pipe : Stdio::Null;
    options.err = Stdio::Pipe;
    auto child = spawn(options);
    if (!child) return report(velun::fail(child.error()));
    return report(child->collect());
  }
  say("usage: spawn_probe limit | streams null|pipe\n");
  return 2;
}
