// One pass of finding (and if need be starting) the local server through its command-line tool.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "framework/json.hpp"
#include "url/url.hpp"

namespace velun {

struct ServerAddresses {
  url::Url local_url;
  std::optional<url::Url> url;
};

struct CliCandidate {
  std::optional<std::int64_t> committed;
  std::string path;
};

inline constexpr const char* DEFAULT_LOGIN_SHELL = "/bin/zsh";
inline constexpr std::chrono::milliseconds LOGIN_SHELL_POLL_INTERVAL{20};
inline constexpr std::chrono::milliseconds LOGIN_SHELL_TIMEOUT{5000};
inline constexpr std::chrono::milliseconds SERVER_RESTART_PAUSE{500};
inline constexpr std::string_view PATH_MARKER = "__velun_path__";
inline constexpr std::string_view PATH_COMMAND =
    "printf '__velun_path__%s__velun_path__' \"$PATH\"";

// Bounds on the children of a pass, so that none can hold it for good. The status query may
// start the server, so it gets the longest.
inline constexpr std::chrono::milliseconds LOGIN_SHELL_OUTPUT_LIMIT{2000};  // after the shell ended
inline constexpr std::chrono::milliseconds CLI_VERSION_LIMIT{10000};
inline constexpr std::chrono::milliseconds SERVER_STATUS_LIMIT{60000};
inline constexpr std::chrono::milliseconds SERVER_STOP_LIMIT{10000};

Result<ServerAddresses> locate_server();
std::string shipped_cli_path();
std::optional<std::string> login_search_path();
Result<fw::Json> query_server_status(const std::string& tool,
                                     const std::optional<std::string>& search_path);
std::optional<std::int64_t> query_cli_committed(const std::string& tool);
std::vector<CliCandidate> collect_cli_candidates(const std::vector<std::string>& paths);
void sort_cli_candidates(std::vector<CliCandidate>& candidates);

// The pieces of a pass, each with its own rule.
// The text between the first two markers of the shell's output; none when empty or absent.
std::optional<std::string> search_path_from_shell_output(std::string_view output);
// The candidate paths in order, from the environment and the login search path.
std::vector<std::string> cli_candidate_paths(const std::optional<std::string>& search_path);
// Whether path is new among the canonical keys seen so far; a new key is remembered.
bool is_new_cli_candidate(std::vector<std::string>& seen, const std::string& path);
// Whether a running server should give way to the candidate that reported it.
bool is_stale_server(const fw::Json& status, std::optional<std::int64_t> candidate_committed,
                     std::string_view own_version);
// Whether the executable of process pid is one of the candidates (by canonical path).
bool is_our_server(std::uint64_t pid, const std::vector<CliCandidate>& candidates);
// The addresses named by a status.
Result<ServerAddresses> server_addresses_from_status(const fw::Json& status);

}  // namespace velun
