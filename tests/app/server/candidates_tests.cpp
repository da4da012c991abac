/*
 * Tests how candidate CLI tools are found, deduplicated, queried and ordered. shipped_cli_path is
 * the velun beside the running executable. cli_candidate_paths always starts with it and adds
 * VELUN_APP_OTHER_CLI when that is set. Otherwise, when VELUN_HOME is unset, it adds the first
 * regular file found on the given search path. collect_cli_candidates drops paths that resolve to
 * the same file and asks each tool for its build number through query_cli_committed.
 * sort_cli_candidates then orders them by that number.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "os/fs.hpp"
#include "server/locate.hpp"
#include "test_support.hpp"

namespace velun {
namespace {

using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_script;
using Paths = std::vector<std::string>;

TEST(ShippedCli, LiesBesideTheRunningExecutable) {
  // /proc/self/exe is a link to the running test binary, so the expected path is its folder plus
  // "/velun".
  const std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(shipped_cli_path(),
            std::filesystem::path(executable).parent_path().string() + "/velun");
}

class CandidatePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables are cleared, so each test sets only what it examines.
    m_env.unset("VELUN_APP_OTHER_CLI");
    m_env.unset("VELUN_HOME");
    // Layout: a/velun is a directory, b/velun a script, c/velun a symbolic link to that script,
    // and cwd holds nothing.
    std::filesystem::create_directories(m_folder / "a/velun");  // a folder, passed over
    std::filesystem::create_directories(m_folder / "b");
    std::filesystem::create_directories(m_folder / "c");
    std::filesystem::create_directories(m_folder / "cwd");
    write_script(m_folder / "b/velun", "exit 0\n");
    std::filesystem::create_symlink(m_folder / "b/velun", m_folder / "c/velun");
  }
  ScopedEnv m_env;
  TempFolder m_folder;
  // Computed once per test, after the executable is known, and compared in every list.
  const std::string m_shipped = shipped_cli_path();
};

TEST_F(CandidatePaths, OtherCliIsAddedWhateverElseIsSet) {
  m_env.set("VELUN_HOME", "/h");
  m_env.set("VELUN_APP_OTHER_CLI", "/elsewhere/velun");
  // The search folder b holds a tool, yet only the named other CLI is added, even with VELUN_HOME
  // set.
  EXPECT_EQ(cli_candidate_paths(m_folder / "b"), (Paths{m_shipped, "/elsewhere/velun"}));
  m_env.set("VELUN_APP_OTHER_CLI", "");
  // An empty value still counts as set and is added as an empty path.
  EXPECT_EQ(cli_candidate_paths(std::nullopt), (Paths{m_shipped, ""}));
}

TEST_F(CandidatePaths, VelunHomeKeepsTheShippedToolAlone) {
  m_env.set("VELUN_HOME", "");
  // Any VELUN_HOME, even empty, with no other CLI stops the search path from being used.
  EXPECT_EQ(cli_candidate_paths(m_folder / "b"), (Paths{m_shipped}));
}

TEST_F(CandidatePaths, SearchPathGivesTheFirstRegularFile) {
  const std::string a = m_folder / "a";
  const std::string b = m_folder / "b";
  const std::string c = m_folder / "c";
  const std::string missing = m_folder / "missing";
  {
    // An empty element is the current folder, which holds no tool here.
    ScopedCwd cwd(m_folder / "cwd");
    // a's velun is a folder and the empty element is the empty cwd, so b's script is the first
    // regular file.
    EXPECT_EQ(cli_candidate_paths(a + "::" + b), (Paths{m_shipped, b + "/velun"}));
    // The missing folder is skipped, and c's link to a regular file qualifies before b.
    EXPECT_EQ(cli_candidate_paths(missing + ":" + c + ":" + b), (Paths{m_shipped, c + "/velun"}));
    // No element holds a regular file, so only the shipped tool remains.
    EXPECT_EQ(cli_candidate_paths(a + ":" + missing), (Paths{m_shipped}));
    EXPECT_EQ(cli_candidate_paths(std::nullopt), (Paths{m_shipped}));
  }
  ScopedCwd cwd(b);
  // Here the empty element is b, which holds the tool, so the bare relative name "velun" is
  // returned.
  EXPECT_EQ(cli_candidate_paths(a + "::" + c), (Paths{m_shipped, "velun"}));
}

TEST(CliCandidates, DeduplicatedByCanonicalPath) {
  TempFolder folder;
  // The script prints build number 4 whatever its arguments.
  const std::string tool = write_script(folder / "velun", "echo '{\"committed\": 4}'\n");
  std::filesystem::create_symlink(tool, folder / "link");
  const std::vector<CliCandidate> candidates = collect_cli_candidates(
      {tool, folder / "link", folder.path() + "//velun", "/no/such/velun", "/no//such/velun/"});
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].path, tool);
  EXPECT_EQ(candidates[0].committed, 4);
  EXPECT_EQ(candidates[1].path, "/no/such/velun");
  // A tool that cannot run has no build number but stays in the list.
  EXPECT_EQ(candidates[1].committed, std::nullopt);
}

struct VersionCase {
  const char* name;
  const char* script;
  std::optional<std::int64_t> expected;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class CliCommitted : public ::testing::TestWithParam<VersionCase> {};

TEST_P(CliCommitted, ReadsTheBuildNumber) {
  TempFolder folder;
  EXPECT_EQ(query_cli_committed(write_script(folder / "velun", GetParam().script)),
            GetParam().expected);
}

// Only a JSON object whose "committed" is an integer within 64-bit signed range, from a zero exit,
// yields a number. 9223372036854775807 is the largest such value, and one more is refused. 3.0 and
// 1e2 are refused though they are whole. The Integer script answers only when its first argument
// is "version", so the query passes that word.
INSTANTIATE_TEST_SUITE_P(
    Outputs, CliCommitted,
    ::testing::Values(
        VersionCase{"Integer",
                    "[ \"$1\" = version ] && echo '{\"version\":\"1\",\"committed\":7}'\n", 7},
        VersionCase{"Negative", "echo '{\"committed\":-4}'\n", -4},
        VersionCase{"Largest", "echo '{\"committed\":9223372036854775807}'\n", 9223372036854775807},
        VersionCase{"TooLarge", "echo '{\"committed\":9223372036854775808}'\n", std::nullopt},
        VersionCase{"Fraction", "echo '{\"committed\":3.0}'\n", std::nullopt},
        VersionCase{"Exponent", "echo '{\"committed\":1e2}'\n", std::nullopt},
        VersionCase{"Text", "echo '{\"committed\":\"7\"}'\n", std::nullopt},
        VersionCase{"NotAnObject", "echo '[7]'\n", std::nullopt},
        VersionCase{"NotJson", "echo 'velun 1.2'\n", std::nullopt},
        VersionCase{"FailingExit", "echo '{\"committed\":7}'\nexit 1\n", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CliCommitted, ToolThatCannotRun) {
  EXPECT_EQ(query_cli_committed("/no/such/velun"), std::nullopt);
}

struct SortCase {
  const char* name;
  std::vector<CliCandidate> input;
  Paths expected;
};
void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

class SortCandidates : public ::testing::TestWithParam<SortCase> {};

// Candidates with a number come before those without, larger numbers first, and ties keep their
// input order.
TEST_P(SortCandidates, NewestFirstAndStable) {
  std::vector<CliCandidate> candidates = GetParam().input;
  sort_cli_candidates(candidates);
  Paths order;
  for (const auto& c : candidates) order.push_back(c.path);
  EXPECT_EQ(order, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SortCandidates,
    ::testing::Values(
        SortCase{"LargerFirst", {{5, "shipped"}, {7, "other"}}, {"other", "shipped"}},
        SortCase{"BothAbsentKeepOrder", {{{}, "shipped"}, {{}, "other"}}, {"shipped", "other"}},
        SortCase{"EqualKeepOrder", {{7, "shipped"}, {7, "other"}}, {"shipped", "other"}},
        SortCase{"PresentBeforeAbsent", {{{}, "shipped"}, {-3, "other"}}, {"other", "shipped"}},
        SortCase{"ShippedWithNumberFirst", {{5, "shipped"}, {{}, "other"}}, {"shipped", "other"}},
        SortCase{"Mixed",
                 {{{}, "a"}, {2, "b"}, {{}, "c"}, {9, "d"}, {2, "e"}},
                 {"d", "b", "e", "a", "c"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace velun
