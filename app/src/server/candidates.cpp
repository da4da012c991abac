// The candidate tools of a pass: the shipped one, and one named by the environment or found on
// the login search path, each with its build number, newest first.
#include <algorithm>

#include "common/json_text.hpp"
#include "os/fs.hpp"
#include "server/bounded_run.hpp"
#include "server/locate.hpp"

namespace velun {

// Looks for velun beside the running executable and falls back to the bare name when that path or
// its folder is unknown.
std::string shipped_cli_path() {
  const auto executable = os::executable_path();
  if (!executable) return "velun";
  const auto folder = os::parent_folder(*executable);
  if (!folder) return "velun";
  return os::join_path(*folder, "velun");
}

std::vector<std::string> cli_candidate_paths(const std::optional<std::string>& search_path) {
  std::vector<std::string> paths{shipped_cli_path()};
  // A tool named by VELUN_APP_OTHER_CLI replaces the search path lookup; with VELUN_HOME set or no
  // search path, only the shipped tool is listed.
  if (auto other = os::env("VELUN_APP_OTHER_CLI")) {
    paths.push_back(std::move(*other));
    return paths;
  }
  if (os::env("VELUN_HOME")) return paths;
  if (!search_path) return paths;

  // Walks the colon-separated entries in order and keeps only the first that holds a regular file
  // named velun; empty entries are tried too.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(search_path->find(':', start), search_path->size());
    std::string candidate =
        os::join_path(std::string_view(*search_path).substr(start, end - start), "velun");
    if (os::is_regular_file(candidate)) {
      paths.push_back(std::move(candidate));
      break;
    }
    if (end == search_path->size()) break;
    start = end + 1;
  }
  return paths;
}

bool is_new_cli_candidate(std::vector<std::string>& seen, const std::string& path) {
  // Canonical paths are compared, so a link to a tool already listed counts as a duplicate; a path
  // that cannot be resolved is compared as given.
  std::string key = os::canonical_path(path).value_or(path);
  for (const auto& known : seen) {
    if (os::same_path(known, key)) return false;
  }
  seen.push_back(std::move(key));
  return true;
}

std::optional<std::int64_t> query_cli_committed(const std::string& tool) {
  os::SpawnOptions options;
  options.argv = {tool, "version"};
  options.out = os::Stdio::Pipe;
  const auto output = run_with_limit(options, CLI_VERSION_LIMIT);
  // A tool that fails, times out, prints something other than JSON or has no integer "committed"
  // member gets no build number rather than an error.
  if (!output || !output->status.success()) return std::nullopt;
  const auto value = parse_json_text(output->out);
  if (!value) return std::nullopt;
  const fw::Json* committed = json_member(*value, "committed");
  if (committed == nullptr) return std::nullopt;
  return json_int64(*committed);
}

std::vector<CliCandidate> collect_cli_candidates(const std::vector<std::string>& paths) {
  std::vector<CliCandidate> candidates;
  std::vector<std::string> seen;
  for (const auto& path : paths) {
    if (!is_new_cli_candidate(seen, path)) continue;
    candidates.push_back(CliCandidate{query_cli_committed(path), path});
  }
  return candidates;
}

void sort_cli_candidates(std::vector<CliCandidate>& candidates) {
  // Known build numbers go highest first and ahead of unknown ones; the stable sort keeps list
  // order among equals, so the shipped tool leads a tie.
  std::ranges::stable_sort(candidates, [](const CliCandidate& a, const CliCandidate& b) {
    if (a.committed && b.committed) return *a.committed > *b.committed;
    return a.committed.has_value() && !b.committed.has_value();
  });
}

}  // namespace velun
