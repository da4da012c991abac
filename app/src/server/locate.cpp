// Asking the candidate tools for the server's status, and giving way to a stale server of ours.
#include "server/locate.hpp"

#include <climits>
#include <future>

#include "base/thread.hpp"
#include "common/json_text.hpp"
#include "config/app_context.hpp"
#include "os/fs.hpp"
#include "os/process.hpp"
#include "os/text.hpp"
#include "server/bounded_run.hpp"

namespace velun {
namespace {

// Null unless the member exists and is a string, so callers can read it as a string without
// another type check.
const fw::Json* string_member(const fw::Json& value, std::string_view key) {
  const fw::Json* member = json_member(value, key);
  return member != nullptr && member->is_string() ? member : nullptr;
}

// Uses the message of an {"error":{"message":...}} object when stderr holds one; otherwise the
// whole stderr, made valid UTF-8 and trimmed.
std::string failure_message(const std::string& error_output) {
  if (auto value = parse_json_text(error_output)) {
    if (const fw::Json* error = json_member(*value, "error");
        error != nullptr && error->is_object()) {
      if (const fw::Json* message = string_member(*error, "message"))
        return message->get<std::string>();
    }
  }
  return std::string(os::trim_unicode_space(os::utf8_lossy(error_output)));
}

// Output is piped and discarded, and a failure or timeout is ignored; the caller pauses and asks
// for the status again.
void stop_server(const std::string& tool) {
  os::SpawnOptions options;
  options.argv = {tool, "server", "stop"};
  options.out = os::Stdio::Pipe;
  options.err = os::Stdio::Pipe;
  (void)run_with_limit(options, SERVER_STOP_LIMIT);
}

std::string noted_failure(const std::string& path, const std::string& text) {
  return os::utf8_lossy(path) + ": " + text;
}

}  // namespace

// A successful exit must print JSON on stdout; a failed one is described from stderr. The login
// search path is passed to the child as its path environment.
Result<fw::Json> query_server_status(const std::string& tool,
                                     const std::optional<std::string>& search_path) {
  os::SpawnOptions options;
  options.argv = {tool, "--json", "status"};
  options.out = os::Stdio::Pipe;
  options.err = os::Stdio::Pipe;
  options.path_env = search_path;
  auto child = os::spawn(options);
  if (!child) return fail("could not run it: " + child.error().text);
  const os::Output output =
      VELUN_TRY(finish_with_limit(std::move(*child), true, true, SERVER_STATUS_LIMIT));
  if (output.status.success()) {
    auto status = parse_json_text(output.out);
    if (!status) return fail("the server's status was not JSON: " + status.error().text);
    return status;
  }
  return fail(failure_message(output.err));
}

bool is_stale_server(const fw::Json& status, std::optional<std::int64_t> candidate_committed,
                     std::string_view own_version) {
  // Build numbers decide when both are known: server 100 against candidate 120 is stale, and at
  // equal builds a different version text makes it stale. A server with no build is stale against
  // a numbered candidate; otherwise only the version text decides, and a missing version counts as
  // different.
  const fw::Json* version = string_member(status, "version");
  const bool versions_differ =
      version == nullptr || version->get_ref<const std::string&>() != own_version;
  std::optional<std::int64_t> server_committed;
  if (const fw::Json* committed = json_member(status, "committed"))
    server_committed = json_int64(*committed);

  if (server_committed && candidate_committed) {
    return *server_committed < *candidate_committed ||
           (*server_committed == *candidate_committed && versions_differ);
  }
  if (!server_committed && candidate_committed) return true;
  return versions_differ;
}

bool is_our_server(std::uint64_t pid, const std::vector<CliCandidate>& candidates) {
  // A number beyond the largest process id names no process.
  if (pid > static_cast<std::uint64_t>(INT_MAX)) return false;
  const auto executable = os::process_executable(static_cast<pid_t>(pid));
  if (!executable) return false;
  // The executable text is trimmed and canonicalized, and it matches only a candidate with the
  // same canonical path, so a server run from some other tool is never stopped.
  const std::string text{os::trim_unicode_space(os::utf8_lossy(*executable))};
  const auto server = os::canonical_path(text);
  if (!server) return false;
  for (const auto& candidate : candidates) {
    const auto path = os::canonical_path(candidate.path);
    if (path && os::same_path(*path, *server)) return true;
  }
  return false;
}

Result<ServerAddresses> server_addresses_from_status(const fw::Json& status) {
  const fw::Json* local = string_member(status, "local_url");
  const fw::Json* other = string_member(status, "url");
  std::string chosen;
  if (local != nullptr && !local->get_ref<const std::string&>().empty()) {
    chosen = local->get<std::string>();
  } else if (other != nullptr) {
    chosen = other->get<std::string>();
  } else {
    return fail("the server's status named no address");
  }
  auto local_url = url::Url::parse(chosen);
  if (!local_url) return fail("the server's address " + chosen + ": " + local_url.error().text);

  ServerAddresses addresses{std::move(*local_url), std::nullopt};
  // A url that fails to parse is dropped; only the chosen address has to parse.
  if (other != nullptr) {
    if (auto parsed = url::Url::parse(other->get_ref<const std::string&>()))
      addresses.url = std::move(*parsed);
  }
  return addresses;
}

namespace {

// The candidates of a pass with their build numbers. The tools known before the login shell has
// answered (the shipped one, and the one the environment names) are asked for their build while
// the shell runs; only a tool found on its search path has to wait for it.
std::vector<CliCandidate> gather_candidates(std::optional<std::string>& search_path) {
  // Without a search path this holds only the shipped tool and any tool VELUN_APP_OTHER_CLI names.
  const std::vector<std::string> early_paths = cli_candidate_paths(std::nullopt);
  auto early = std::async(std::launch::async, [&early_paths] {
    name_this_thread("velun-versions");
    return collect_cli_candidates(early_paths);
  });
  // The login shell runs here while the task queries the early tools; get() then waits for the
  // task, which also keeps early_paths alive for its reference.
  search_path = login_search_path();
  std::vector<CliCandidate> candidates = early.get();

  // The search path can only add a tool after those already asked.
  const std::vector<std::string> paths = cli_candidate_paths(search_path);
  // Only a longer list can hold a search-path tool, since cli_candidate_paths appends that tool
  // last.
  if (paths.size() > early_paths.size()) {
    std::vector<std::string> seen;
    // Seeding the seen list with the early paths keeps a search-path tool that resolves to one
    // already asked from being queried twice.
    for (const auto& path : early_paths) (void)is_new_cli_candidate(seen, path);
    for (std::size_t i = early_paths.size(); i < paths.size(); ++i) {
      if (is_new_cli_candidate(seen, paths[i]))
        candidates.push_back(CliCandidate{query_cli_committed(paths[i]), paths[i]});
    }
  }
  return candidates;
}

}  // namespace

Result<ServerAddresses> locate_server() {
  std::optional<std::string> search_path;
  std::vector<CliCandidate> candidates = gather_candidates(search_path);
  if (candidates.size() >= 2) sort_cli_candidates(candidates);
  const std::string own_version = package_version();

  std::vector<std::string> failures;
  // Tools are tried newest build first; the first with a usable status wins, and each failure is
  // noted with its tool path.
  for (const auto& candidate : candidates) {
    auto status = query_server_status(candidate.path, search_path);
    if (!status) {
      failures.push_back(noted_failure(candidate.path, status.error().text));
      continue;
    }
    // A stale server is stopped and queried again only when its pid runs one of the candidate
    // tools; otherwise its status is used as it is.
    if (is_stale_server(*status, candidate.committed, own_version)) {
      std::optional<std::uint64_t> pid;
      if (const fw::Json* member = json_member(*status, "pid")) pid = json_uint64(*member);
      if (pid && is_our_server(*pid, candidates)) {
        stop_server(candidate.path);
        // The status read after the pause is used even if it is still stale.
        os::sleep_for(SERVER_RESTART_PAUSE);
        status = query_server_status(candidate.path, search_path);
        if (!status) {
          failures.push_back(noted_failure(candidate.path, status.error().text));
          continue;
        }
      }
    }
    auto addresses = server_addresses_from_status(*status);
    if (!addresses) {
      failures.push_back(noted_failure(candidate.path, addresses.error().text));
      continue;
    }
    return addresses;
  }

  // Failures are separated by blank lines, one block per tool that failed.
  std::string joined;
  for (const auto& failure : failures) {
    if (!joined.empty()) joined += "\n\n";
    joined += failure;
  }
  return fail(std::move(joined));
}

}  // namespace velun
