// A whole self-update: the old build, run from an install folder of its own, finds a signed
// release on a local HTTPS server, installs it over its own folder and restarts into it; the new
// build then shows the What's new record.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "velun_e2e.hpp"

namespace velun::e2e {
namespace {

constexpr const char* kArchiveName = "velun.tar.gz";
constexpr const char* kSecretKey = VELUN_UPDATE_KEYS_DIR "/minisign.key";
constexpr const char* kTrustedComment = "file:velun.tar.gz\tversion:0.7.2";

std::string server_url(const std::string& path) {
  return "https://127.0.0.1:" + std::to_string(VELUN_UPDATE_PORT) + path;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A child process ended and reaped when the guard ends: with `stop_signal`, then with SIGKILL
// if that has not ended it within a minute.
class ChildGuard {
 public:
  explicit ChildGuard(os::Child child, int stop_signal = SIGKILL)
      : m_child(std::move(child)), m_stop_signal(stop_signal) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (!running()) return;
    ::kill(m_child.pid(), m_stop_signal);
    if (m_stop_signal != SIGKILL && wait_for([&] { return !running(); }, 60s)) return;
    (void)m_child.kill();
    (void)m_child.wait();
  }
  [[nodiscard]] pid_t pid() const { return m_child.pid(); }
  bool running() {
    auto ended = m_child.try_wait();
    return ended && !*ended;
  }

 private:
  os::Child m_child;
  int m_stop_signal;
};

class UpdateInstallTest : public VelunE2eTest {
 protected:
  void TearDown() override {
    // The program and the update server end before the fixture removes their folders.
    m_program.reset();
    m_server.reset();
    VelunE2eTest::TearDown();
  }

  // The running program's update status, or null while its control socket does not answer.
  static Json update_state() {
    auto reply =
        Json::parse(run({VELUN_STAND_IN_PATH, "control", R"({"update":"state"})"}), nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("state")) return Json();
    return reply["state"];
  }
  static bool state_is(const std::string& member, const std::string& value) {
    auto state = update_state();
    return state.is_object() && state.contains(member) && state[member] == value;
  }

  // The release folder packed, signed with `secret_key` and announced in latest.json under `site`.
  void publish_release(const std::string& secret_key = kSecretKey,
                       const std::string& trusted_comment = kTrustedComment) {
    const std::string archive = os::join_path(site, kArchiveName);
    ASSERT_TRUE(
        os::run_and_collect(spawn_options({"tar", "czf", archive, "-C", release, "velun-app"}))
            ->status.success());
    auto signed_it =
        os::run_and_collect(spawn_options({VELUN_MINISIGN, "-S", "-s", secret_key, "-m", archive,
                                           "-x", archive + ".minisig", "-t", trusted_comment}));
    ASSERT_TRUE(signed_it && signed_it->status.success());
    const std::string signature = run({"base64", "-w0", archive + ".minisig"});
    ASSERT_FALSE(signature.empty());
    Json manifest = {
        {"version", "0.7.2"},
        {"notes", "A test release."},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server_url(std::string("/") + kArchiveName)}, {"signature", signature}}}}}};
    ASSERT_TRUE(os::write_file(os::join_path(site, "latest.json"), manifest.dump()));
  }

  void start_server() {
    const std::string keys = VELUN_UPDATE_KEYS_DIR;
    const std::string ready = os::join_path(work(), "server.ready");
    auto child = os::spawn(spawn_options(
        {VELUN_PYTHON3, VELUN_FIXED_PORT_SERVER, VELUN_HTTPS_SERVER_SCRIPT, keys + "/server.pem",
         keys + "/server.key", site, std::to_string(VELUN_UPDATE_PORT), ready}));
    ASSERT_TRUE(child);
    m_server.emplace(std::move(*child));
    ASSERT_TRUE(wait_for([&] { return os::exists(ready) || !m_server->running(); }, 20s));
    ASSERT_TRUE(m_server->running()) << "the update server did not start (port taken?)";
  }

  void start_program(const std::string& program) {
    auto child = os::spawn(spawn_options({"/bin/sh", "-c", "exec \"$0\" >>\"$1\" 2>&1", program,
                                          os::join_path(work(), "velun.log")}));
    ASSERT_TRUE(child);
    // SIGTERM quits the program through its own exit, where a sanitizer build checks for leaks.
    m_program.emplace(std::move(*child), SIGTERM);
  }

  // The old build alone in install/ (with a file only it has), the new one alone in release/.
  void lay_out() {
    apps = os::join_path(work(), "apps");
    install = os::join_path(apps, "install");
    release = os::join_path(work(), "release");
    site = os::join_path(work(), "site");
    for (const auto& folder : {install, release, site}) std::filesystem::create_directories(folder);
    std::filesystem::copy_file(VELUN_OLD_APP_PATH, os::join_path(install, "velun-app"));
    ASSERT_TRUE(os::write_file(os::join_path(install, "old-only.txt"), "from 0.7.1"));
    std::filesystem::copy_file(VELUN_NEW_APP_PATH, os::join_path(release, "velun-app"));
    installed_program = *os::canonical_path(os::join_path(install, "velun-app"));
  }

  // Starts the old build and waits until it has found the release.
  // Publishes a release, serves it and has the old build find it; then asks for the install.
  void install_published_release(const std::string& secret_key, const std::string& comment) {
    publish_release(secret_key, comment);
    if (HasFatalFailure()) return;
    start_server();
    if (HasFatalFailure()) return;
    start_old_build_and_check();
    if (HasFatalFailure()) return;
    (void)run({VELUN_STAND_IN_PATH, "control", R"({"update":"install"})"});
  }

  void start_old_build_and_check() {
    start_program(installed_program);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for([] { return state_is("installed", "0.7.1"); }))
        << "the old build never answered on its control socket";
    (void)run({VELUN_STAND_IN_PATH, "control", R"({"update":"check"})"});
    ASSERT_TRUE(wait_for([] { return state_is("phase", "available"); }))
        << "no release found; last state: " << update_state().dump();
    EXPECT_EQ(update_state()["version"], "0.7.2");
  }

  // The install folder lies alone in its parent, so anything an install leaves beside it shows.
  std::string apps, install, release, site, installed_program;
  std::optional<ChildGuard> m_server;
  std::optional<ChildGuard> m_program;
};

TEST_F(UpdateInstallTest, InstallsTheReleaseAndRestartsIntoItWithWhatsNew) {
  lay_out();
  if (HasFatalFailure()) return;
  install_published_release(kSecretKey, kTrustedComment);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for([] { return state_is("installed", "0.7.2"); }, 120s))
      << "no restart into 0.7.2; last state: " << update_state().dump();

  const Json state = update_state();
  ASSERT_TRUE(state["whats_new"].is_object()) << state.dump();
  EXPECT_EQ(state["whats_new"]["from"], "0.7.1");
  EXPECT_EQ(state["whats_new"]["version"], "0.7.2");
  EXPECT_TRUE(state["whats_new"]["changelog"].is_array());
  EXPECT_FALSE(state["whats_new"]["changelog"].empty());

  // The restart replaced the process image in place: same process, now the installed new file.
  ASSERT_TRUE(m_program->running());
  auto running = os::process_executable(m_program->pid());
  ASSERT_TRUE(running);
  EXPECT_EQ(*running, installed_program);

  EXPECT_EQ(names_in(install), std::vector<std::string>{"velun-app"});
  EXPECT_EQ(*os::read_file(installed_program), *os::read_file(VELUN_NEW_APP_PATH));
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"install"});
  EXPECT_EQ(os::read_file(os::join_path(home, "app-version")).value_or(""), "0.7.2");
}

// A release whose signature fails verification is not installed: the old build keeps running from
// an untouched folder, with nothing left beside it, and reports the failure.
struct RejectedRelease {
  const char* name;
  bool other_key;
  const char* trusted_comment;
  const char* error_part;
};

void PrintTo(const RejectedRelease& the_case, std::ostream* out) { *out << the_case.name; }

class RejectedReleaseTest : public UpdateInstallTest,
                            public ::testing::WithParamInterface<RejectedRelease> {};

TEST_P(RejectedReleaseTest, LeavesTheOldBuildInPlace) {
  const RejectedRelease& the_case = GetParam();
  lay_out();
  if (HasFatalFailure()) return;
  std::string secret_key = kSecretKey;
  if (the_case.other_key) {
    secret_key = os::join_path(work(), "other.key");
    auto made = os::run_and_collect(spawn_options(
        {VELUN_MINISIGN, "-G", "-W", "-p", os::join_path(work(), "other.pub"), "-s", secret_key}));
    ASSERT_TRUE(made && made->status.success());
  }
  install_published_release(secret_key, the_case.trusted_comment);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for([] { return state_is("phase", "failed"); }, 120s))
      << "last state: " << update_state().dump();
  const Json state = update_state();
  EXPECT_EQ(state["installed"], "0.7.1");
  ASSERT_TRUE(state["error"].is_string());
  EXPECT_NE(state["error"].get<std::string>().find(the_case.error_part), std::string::npos)
      << state["error"];

  ASSERT_TRUE(m_program->running());
  EXPECT_EQ(names_in(install), (std::vector<std::string>{"old-only.txt", "velun-app"}));
  EXPECT_EQ(*os::read_file(installed_program), *os::read_file(VELUN_OLD_APP_PATH));
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"install"});
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, RejectedReleaseTest,
    ::testing::Values(RejectedRelease{"SignedByAnotherKey", true, kTrustedComment,
                                      "the update was signed with the key "},
                      RejectedRelease{
                          "SignedForAnotherVersion", false, "file:velun.tar.gz\tversion:0.7.3",
                          "The update was signed for version 0.7.3 but the update endpoint "
                          "announced version 0.7.2."}),
    [](const ::testing::TestParamInfo<RejectedRelease>& param_info) {
      return param_info.param.name;
    });

}  // namespace
}  // namespace velun::e2e
