// Download and verification of a large signed archive from a local HTTPS server: the updater
// against `curl` followed by `minisign -V` on the same file, in the same run.
//
//   updater_bench [size in MiB, default 100] [runs, default 5]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/updater.hpp"
#include "os/fs.hpp"
#include "test_support.hpp"

namespace {

using namespace velun;
using namespace velun::updater_test;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Pseudo-random bytes, so that nothing on the way can compress them.
void write_payload(const std::string& path, std::size_t size) {
  std::ofstream out{path, std::ios::binary};
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t written = 0; written < size;) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    auto bytes = std::min(size - written, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
    written += bytes;
  }
}

int fail_with(const Error& error) {
  std::fprintf(stderr, "updater_bench: %s\n", error.text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  for (const char* program : {"python3", "openssl", "minisign", "curl"}) {
    if (!have_program(program)) {
      std::fprintf(stderr, "updater_bench: %s is not installed\n", program);
      return 1;
    }
  }

  TempDir dir;
  std::string root = dir / "root";
  std::filesystem::create_directories(root);
  auto certificates = Certificates::generate(dir.path());
  if (!certificates) return fail_with(certificates.error());
  auto keys = MinisignKeys::generate(dir.path());
  if (!keys) return fail_with(keys.error());
  std::string archive_path = os::join_path(root, "archive.tar.gz");
  write_payload(archive_path, mebibytes << 20);
  auto signature = keys->sign_file(archive_path, "version:1.0.0");
  if (!signature) return fail_with(signature.error());
  auto server = LocalHttpsServer::start(*certificates, root, dir.path());
  if (!server) return fail_with(server.error());

  fw::UpdaterConfig config;
  config.endpoints = {server->url("/latest.json")};
  config.pubkey = keys->pubkey_base64();
  config.extra_ca_file = certificates->ca_file;
  auto updater = fw::Updater::build(config, semver::parse("0.7.1").value(), dir / "app/velun-app");
  if (!updater) return fail_with(updater.error());
  fw::Release release;
  release.version = "1.0.0";
  release.download_url = server->url("/archive.tar.gz");
  release.signature = *signature;
  std::string downloaded_copy = dir / "curl-copy.tar.gz";

  std::printf("download + verify of %zu MiB from https://127.0.0.1 (median of %d runs)\n\n",
              mebibytes, runs);
  std::printf("%4s | %12s %12s %12s %8s | %12s %12s %12s\n", "run", "velun get", "velun verify",
              "velun total", "faults", "curl", "minisign -V", "tools total");
  std::vector<double> ours_get, ours_verify, ours_total, curl_times, minisign_times, tools_total,
      paired;
  for (int run_index = 1; run_index <= runs; ++run_index) {
    // Alternate which side goes first, so that neither always meets a cold or warm server.
    double get = 0, verify = 0, total = 0, curl_time = 0, minisign_time = 0, tools = 0;
    long faults = 0;
    auto measure_ours = [&]() -> Result<void> {
      rusage before{}, after{};
      getrusage(RUSAGE_SELF, &before);
      auto start = Clock::now();
      auto archive = VELUN_TRY(updater->download(release, {}, {}));
      get = seconds_since(start);
      getrusage(RUSAGE_SELF, &after);
      faults = after.ru_minflt - before.ru_minflt;
      auto verify_start = Clock::now();
      VELUN_TRY(updater->verify(archive, release));
      verify = seconds_since(verify_start);
      total = seconds_since(start);
      return {};
    };
    auto measure_tools = [&]() -> Result<void> {
      auto start = Clock::now();
      VELUN_TRY(run({"curl", "--silent", "--show-error", "--fail", "--cacert",
                     certificates->ca_file, "-o", downloaded_copy, release.download_url}));
      curl_time = seconds_since(start);
      auto check_start = Clock::now();
      VELUN_TRY(run({"minisign", "-V", "-q", "-p", keys->public_file(), "-m", downloaded_copy, "-x",
                     archive_path + ".minisig"}));
      minisign_time = seconds_since(check_start);
      tools = seconds_since(start);
      std::filesystem::remove(downloaded_copy);
      return {};
    };
    auto first = run_index % 2 ? measure_ours() : measure_tools();
    if (!first) return fail_with(first.error());
    auto second = run_index % 2 ? measure_tools() : measure_ours();
    if (!second) return fail_with(second.error());

    std::printf("%4d | %11.3fs %11.3fs %11.3fs %8ld | %11.3fs %11.3fs %11.3fs\n", run_index, get,
                verify, total, faults, curl_time, minisign_time, tools);
    ours_get.push_back(get);
    ours_verify.push_back(verify);
    ours_total.push_back(total);
    curl_times.push_back(curl_time);
    minisign_times.push_back(minisign_time);
    tools_total.push_back(tools);
    paired.push_back(total / tools);
  }
  std::printf("%4s | %11.3fs %11.3fs %11.3fs %8s | %11.3fs %11.3fs %11.3fs\n", "med",
              median(ours_get), median(ours_verify), median(ours_total), "", median(curl_times),
              median(minisign_times), median(tools_total));
  std::printf("\nvelun / (curl + minisign -V) wall time, median of the per-run ratios: %.2f\n",
              median(paired));
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("peak RSS: this process %ld MiB (archive held in memory), largest child %ld MiB\n",
              self.ru_maxrss / 1024, children.ru_maxrss / 1024);
  return 0;
}
