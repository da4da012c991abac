/*
 * Tests how the server locator judges, reads and picks a running server. It covers the staleness
 * rule that compares a status's version and build number with a candidate tool's, and the choice
 * of addresses from a status. It also covers running a tool's `--json status` and turning its
 * output or failure into a result, and matching a process's executable against the candidate
 * tools. The LocatePass fixture runs whole locate_server passes against a fake tool whose answers
 * come from a shell script rewritten per test. Servers are real child processes, so stopping and
 * reaping can be observed.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>

#include "os/process.hpp"
#include "server/locate.hpp"
#include "test_support.hpp"

namespace velun {
namespace {

using fw::Json;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_script;

// One row of the staleness table: the status as JSON text, the candidate tool's build number if it
// has one, and whether that status counts as stale next to a tool of version 0.7.1.
struct StaleCase {
  const char* name;
  const char* status;
  std::optional<std::int64_t> candidate;
  bool stale;
};
void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class StaleServer : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleServer, Decision) {
  // Every row is judged against the version 0.7.1 passed here.
  EXPECT_EQ(is_stale_server(Json::parse(GetParam().status), GetParam().candidate, "0.7.1"),
            GetParam().stale);
}

// When both build numbers exist, an older server is stale and a newer one is not, and equal builds
// fall back to comparing versions. With only the server's build, or with none, the version
// decides, and with only the candidate's build the server is stale. A committed value that is
// fractional, or that is 2^63 and so past int64, counts as absent, so those rows behave like
// CandidateBuildOnly.
INSTANTIATE_TEST_SUITE_P(
    Table, StaleServer,
    ::testing::Values(
        StaleCase{"OlderBuild", R"({"version":"0.7.1","committed":10})", 12, true},
        StaleCase{"EqualBuildSameVersion", R"({"version":"0.7.1","committed":12})", 12, false},
        StaleCase{"EqualBuildOtherVersion", R"({"version":"0.7.0","committed":12})", 12, true},
        StaleCase{"NewerBuildOtherVersion", R"({"version":"0.9","committed":12})", 10, false},
        StaleCase{"ServerBuildOnlySameVersion", R"({"version":"0.7.1","committed":3})",
                  std::nullopt, false},
        StaleCase{"ServerBuildOnlyOtherVersion", R"({"version":"0.6","committed":3})", std::nullopt,
                  true},
        StaleCase{"CandidateBuildOnly", R"({"version":"0.7.1"})", 3, true},
        StaleCase{"NoBuildsSameVersion", R"({"version":"0.7.1"})", std::nullopt, false},
        StaleCase{"NoBuildsOtherVersion", R"({"version":"0.7.2"})", std::nullopt, true},
        StaleCase{"VersionNotText", R"({"version":7,"committed":5})", 5, true},
        StaleCase{"FractionalBuildIsAbsent", R"({"version":"0.7.1","committed":12.0})", 12, true},
        StaleCase{"HugeBuildIsAbsent", R"({"version":"0.7.1","committed":9223372036854775808})", 1,
                  true},
        StaleCase{"NotAnObject", R"([1])", std::nullopt, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A row with no local_url expects a failure carrying exactly the failure text; url is the expected
// second address, absent when none survives.
struct AddressCase {
  const char* name;
  const char* status;
  std::optional<std::string> local_url;  // none: the failure below
  std::optional<std::string> url;
  std::string failure;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class StatusAddresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(StatusAddresses, ChoosesTheAddress) {
  const AddressCase& c = GetParam();
  const auto addresses = server_addresses_from_status(Json::parse(c.status));
  if (!c.local_url) {
    ASSERT_FALSE(addresses);
    EXPECT_EQ(addresses.error().text, c.failure);
    return;
  }
  ASSERT_TRUE(addresses) << addresses.error().text;
  EXPECT_EQ(addresses->local_url.href(), *c.local_url);
  EXPECT_EQ(addresses->url ? std::optional(addresses->url->href()) : std::nullopt, c.url);
}

// An empty local_url is replaced by url, which then serves as the local address and is also kept
// as url; if url is empty too, that empty text is what fails to parse. A local address that fails
// to parse is an error even beside a good url, while a bad url alone is just dropped. A status
// that is not an object, or whose local_url is not text and that has no url, names no address.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusAddresses,
    ::testing::Values(
        AddressCase{"BothPresent",
                    R"({"local_url":"http://127.0.0.1:5/","url":"https://a.example/"})",
                    "http://127.0.0.1:5/", "https://a.example/", ""},
        AddressCase{"EmptyLocalTakesUrl", R"({"local_url":"","url":"http://127.0.0.1:6/x"})",
                    "http://127.0.0.1:6/x", "http://127.0.0.1:6/x", ""},
        AddressCase{"UrlThatDoesNotParseIsDropped",
                    R"({"local_url":"http://127.0.0.1:5","url":"nope"})", "http://127.0.0.1:5/",
                    std::nullopt, ""},
        AddressCase{"BadLocalFailsEvenWithGoodUrl",
                    R"({"local_url":"not a url","url":"http://127.0.0.1:6/"})", std::nullopt,
                    std::nullopt, "the server's address not a url: relative URL without a base"},
        AddressCase{"EmptyUrlIsChosen", R"({"local_url":"","url":""})", std::nullopt, std::nullopt,
                    "the server's address : relative URL without a base"},
        AddressCase{"NeitherMember", R"({"local_url":5})", std::nullopt, std::nullopt,
                    "the server's status named no address"},
        AddressCase{"Array", R"([])", std::nullopt, std::nullopt,
                    "the server's status named no address"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct StatusCase {
  const char* name;
  const char* script;
  bool ok;
  std::string expected;  // the status written compactly, or the failure text
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ServerStatus : public ::testing::TestWithParam<StatusCase> {};

// The script is saved as an executable named velun and run with /login/bin:/bin as the login
// search path.
TEST_P(ServerStatus, ReadsTheToolsAnswer) {
  TempFolder folder;
  const auto status =
      query_server_status(write_script(folder / "velun", GetParam().script), "/login/bin:/bin");
  if (GetParam().ok) {
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(status->dump(), GetParam().expected);
  } else {
    ASSERT_FALSE(status);
    // A text ending in ": " is followed by the JSON reader's own description.
    if (GetParam().expected.ends_with(": ")) {
      EXPECT_TRUE(status.error().text.starts_with(GetParam().expected)) << status.error().text;
    } else {
      EXPECT_EQ(status.error().text, GetParam().expected);
    }
  }
}

// On success the tool's standard output is parsed and compared in compact form, and JsonOnSuccess
// exits 9 unless called as `--json status`. On a non-zero exit or a signal, the failure text comes
// from standard error: error.message when that output is JSON with a text message, otherwise the
// whole output with surrounding whitespace trimmed. A NUL byte after a complete value still fails
// the parse.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ServerStatus,
    ::testing::Values(
        StatusCase{"JsonOnSuccess",
                   "[ \"$1 $2\" = '--json status' ] || exit 9\necho '[1, {\"a\": \"b\"}]'\n", true,
                   R"([1,{"a":"b"}])"},
        StatusCase{"GetsTheLoginSearchPath", "printf '{\"path\":\"%s\"}' \"$PATH\"\n", true,
                   R"({"path":"/login/bin:/bin"})"},
        StatusCase{"NotJson", "echo 'running'\n", false, "the server's status was not JSON: "},
        StatusCase{"NulAfterTheValue", "printf '{\"local_url\":\"http://127.0.0.1:5\"}\\000junk'\n",
                   false,
                   "the server's status was not JSON: parse error at line 1, column 35: syntax "
                   "error while "
                   "parsing value - a NUL byte (U+0000) is not JSON text"},
        StatusCase{"ToolMessage",
                   "echo '{\"error\":{\"message\":\"the server would not start\"}}' >&2\nexit 1\n",
                   false, "the server would not start"},
        StatusCase{"TrimmedErrorOutput", "printf ' \\n\\tno such thing\\n' >&2\nexit 2\n", false,
                   "no such thing"},
        StatusCase{"MessageNotText", "echo '{\"error\":{\"message\":5}}' >&2\nexit 1\n", false,
                   "{\"error\":{\"message\":5}}"},
        StatusCase{"KilledBySignal", "echo 'killed' >&2\nkill -9 $$\n", false, "killed"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Whitespace-only error output trims to an empty failure text.
TEST(ServerStatusFailure, BlankErrorOutputGivesAnEmptyText) {
  TempFolder folder;
  const auto status =
      query_server_status(write_script(folder / "velun", "echo '  ' >&2\nexit 1\n"), {});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "");
}

// A tool that cannot be started fails with the OS error's description.
TEST(ServerStatusFailure, ToolThatCannotRun) {
  const auto status = query_server_status("/no/such/velun", {});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "could not run it: No such file or directory (os error 2)");
}

// A server process started from the fake tool has that executable as its /proc/PID/exe.
class ServerProcess {
 public:
  // The destructor kills and waits on the child, so the process is ended and reaped when the test
  // finishes, also after a failed assertion.
  explicit ServerProcess(std::vector<std::string> argv) {
    os::SpawnOptions options;
    options.argv = std::move(argv);
    m_child.emplace(std::move(os::spawn(options).value()));
  }
  // Both results are ignored because the child may already have ended and been reaped by ended().
  ~ServerProcess() {
    (void)m_child->kill();
    (void)m_child->wait();
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  [[nodiscard]] pid_t pid() const { return m_child->pid(); }
  // Whether the process has ended (and so has been reaped here).
  bool ended() {
    // Polls up to 200 times, 10 ms apart, about 2 s in all; a child that ends later is reported as
    // still running.
    for (int i = 0; i < 200; ++i) {
      // True only when try_wait itself succeeded and found the child finished.
      if (auto status = m_child->try_wait(); status && *status) return true;
      os::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::optional<os::Child> m_child;
};

// The only existing candidate is a symlink to the fake tool, so the match goes through the link to
// the executable the process runs. A process of /bin/sleep does not match, a candidate list
// holding only a missing path matches nothing, and a pid of 2^40 matches nothing.
TEST(OurServer, OnlyWhenItsExecutableIsACandidate) {
  TempFolder folder;
  std::filesystem::create_symlink(FAKE_CLI_PATH, folder / "velun");
  ServerProcess ours({FAKE_CLI_PATH, "serve"});
  ServerProcess other({"/bin/sleep", "60"});
  // Each candidate pairs an optional build number with a tool path; the first has no build and
  // does not exist.
  const std::vector<CliCandidate> candidates{{{}, "/no/such/velun"}, {7, folder / "velun"}};
  EXPECT_TRUE(is_our_server(static_cast<std::uint64_t>(ours.pid()), candidates));
  EXPECT_FALSE(is_our_server(static_cast<std::uint64_t>(other.pid()), candidates));
  EXPECT_FALSE(is_our_server(static_cast<std::uint64_t>(ours.pid()), {{{}, "/no/such/velun"}}));
  EXPECT_FALSE(is_our_server(std::uint64_t{1} << 40, candidates));
}

// Whole passes with a fake tool. The login shell prints no path, so no search path is used.
class LocatePass : public ::testing::Test {
 protected:
  // The shell prints no markers, so no login search path is found. VELUN_FAKE_CLI_SCRIPT names
  // tool.sh, which write_tool fills in.
  void SetUp() override {
    m_env.set("SHELL", write_script(m_folder / "shell", "printf 'no path'\n"));
    m_env.unset("VELUN_HOME");
    m_env.set("VELUN_FAKE_CLI_SCRIPT", m_folder / "tool.sh");
  }
  // The fake tool: `version` answers committed 12; `--json status` answers the stale status
  // until `server stop` has run, then the fresh one.
  void write_tool(const std::string& stale_status, const std::string& fresh_status) {
    // The folder path is written into the script so it can find server.pid and the stopped flag.
    // `server` sets the flag before killing the recorded pid, so the next status query gets the
    // fresh answer.
    write_script(m_folder / "tool.sh",
                 "dir='" + m_folder.path() +
                     "'\n"
                     "case \"$1\" in\n"
                     "version) echo '{\"committed\":12}' ;;\n"
                     "server) touch \"$dir/stopped\"; kill \"$(cat \"$dir/server.pid\")\" ;;\n"
                     "--json) if [ -e \"$dir/stopped\" ]; then echo '" +
                     fresh_status +
                     "'; "
                     "else echo '" +
                     stale_status +
                     "'; fi ;;\n"
                     "esac\n");
  }
  bool stopped() const { return std::filesystem::exists(m_folder / "stopped"); }

  ScopedEnv m_env;
  TempFolder m_folder;
};

// The stale status has an older build (10 against the tool's 12) and the pid of a process started
// from the fake tool. The pass therefore stops it through the tool, the process ends, and the
// re-queried fresh status supplies the address.
TEST_F(LocatePass, StopsAStaleServerOfOurs) {
  ServerProcess server({FAKE_CLI_PATH, "serve"});
  testing::write_text(m_folder / "server.pid", std::to_string(server.pid()));
  m_env.set("VELUN_APP_OTHER_CLI", FAKE_CLI_PATH);
  write_tool(R"({"version":"0.6.0","committed":10,"pid":)" + std::to_string(server.pid()) +
                 R"(,"local_url":"http://127.0.0.1:1/"})",
             R"({"version":"0.7.1","committed":12,"local_url":"http://127.0.0.1:2/"})");
  const auto addresses = locate_server();
  ASSERT_TRUE(addresses) << addresses.error().text;
  EXPECT_TRUE(stopped());
  EXPECT_TRUE(server.ended());
  EXPECT_EQ(addresses->local_url.href(), "http://127.0.0.1:2/");
}

// The same kind of stale status, but the pid belongs to /bin/sleep. The server is left running,
// the stop command is not run, and both addresses of the stale status are returned.
TEST_F(LocatePass, LeavesAStaleServerOfAnotherProgram) {
  ServerProcess server({"/bin/sleep", "60"});
  testing::write_text(m_folder / "server.pid", std::to_string(server.pid()));
  m_env.set("VELUN_APP_OTHER_CLI", FAKE_CLI_PATH);
  write_tool(R"({"version":"0.6.0","committed":10,"pid":)" + std::to_string(server.pid()) +
                 R"(,"local_url":"http://127.0.0.1:1/","url":"https://x.example/"})",
             R"({"local_url":"http://127.0.0.1:2/"})");
  const auto addresses = locate_server();
  ASSERT_TRUE(addresses) << addresses.error().text;
  EXPECT_FALSE(stopped());
  EXPECT_FALSE(server.ended());
  EXPECT_EQ(addresses->local_url.href(), "http://127.0.0.1:1/");
  ASSERT_TRUE(addresses->url);
  EXPECT_EQ(addresses->url->href(), "https://x.example/");
}

// A pid of -5 is not taken as a process, so the stale server is neither checked nor stopped and
// its address is used.
TEST_F(LocatePass, StaleStatusWithoutPidIsUsedAsItIs) {
  m_env.set("VELUN_APP_OTHER_CLI", FAKE_CLI_PATH);
  write_tool(R"({"version":"0.6.0","committed":10,"pid":-5,"local_url":"http://127.0.0.1:1/"})",
             R"({"local_url":"http://127.0.0.1:2/"})");
  const auto addresses = locate_server();
  ASSERT_TRUE(addresses) << addresses.error().text;
  EXPECT_FALSE(stopped());
  EXPECT_EQ(addresses->local_url.href(), "http://127.0.0.1:1/");
}

TEST_F(LocatePass, FailuresOfAllCandidatesAreJoinedInOrder) {
  // The other tool has a build number and is asked first; the shipped one does not exist.
  const std::string other =
      write_script(m_folder / "other",
                   "[ \"$1\" = version ] && { echo '{\"committed\":3}'; exit 0; }\n"
                   "echo '{\"error\":{\"message\":\"no server here\"}}' >&2\nexit 1\n");
  m_env.set("VELUN_APP_OTHER_CLI", other);
  const auto addresses = locate_server();
  ASSERT_FALSE(addresses);
  // Each failure is prefixed with its candidate's path and a colon, and failures are separated by
  // a blank line, in the order the candidates were asked.
  EXPECT_EQ(addresses.error().text,
            other + ": no server here\n\n" + shipped_cli_path() +
                ": could not run it: No such file or directory (os error 2)");
}

// An empty path is still tried. Its failure comes last, after the shipped tool's, so its prefix is
// only the colon.
TEST_F(LocatePass, EmptyOtherCliFailsWithTheBareColon) {
  m_env.set("VELUN_APP_OTHER_CLI", "");
  const auto addresses = locate_server();
  ASSERT_FALSE(addresses);
  EXPECT_TRUE(addresses.error().text.ends_with(
      "\n\n: could not run it: No such file or directory (os error 2)"))
      << addresses.error().text;
}

// With no other tool set, velun is found in the bin folder on the login search path. Its `version`
// fails, and its 0.7.1 status supplies the address.
TEST_F(LocatePass, ToolFoundOnTheLoginSearchPath) {
  m_env.unset("VELUN_APP_OTHER_CLI");
  std::filesystem::create_directories(m_folder / "bin");
  // The status query runs with the login search path as its PATH.
  write_script(m_folder / "bin/velun",
               "[ \"$1\" = version ] && exit 1\n"
               "printf '%s' \"$PATH\" > '" +
                   m_folder / "seen-path" +
                   "'\n"
                   "echo '{\"version\":\"0.7.1\",\"local_url\":\"http://127.0.0.1:9/\"}'\n");
  // The path keeps an empty entry between /nowhere and the bin folder, and seen-path shows the
  // tool receives it exactly as the shell printed it.
  const std::string search_path = "/nowhere::" + m_folder / "bin";
  m_env.set("SHELL", write_script(m_folder / "shell",
                                  "printf '__velun_path__" + search_path + "__velun_path__'\n"));
  testing::ScopedCwd cwd(m_folder.path());
  const auto addresses = locate_server();
  ASSERT_TRUE(addresses) << addresses.error().text;
  EXPECT_EQ(addresses->local_url.href(), "http://127.0.0.1:9/");
  EXPECT_EQ(testing::read_text(m_folder / "seen-path"), search_path);
}

}  // namespace
}  // namespace velun
