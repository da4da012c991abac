// A stand-in tool that is a real executable, so that a process started from it has this file as
// its /proc/PID/exe. "serve" waits like a server; any other arguments run the test's script
// (VELUN_FAKE_CLI_SCRIPT) with them.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) {
    ::sleep(60);
    return 0;
  }
  const char* script = std::getenv("VELUN_FAKE_CLI_SCRIPT");
  if (script == nullptr) return 127;
  std::vector<char*> args{const_cast<char*>("sh"), const_cast<char*>(script)};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv("/bin/sh", args.data());
  return 127;
}
