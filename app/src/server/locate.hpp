// One pass of finding (and if need be starting) the local server through its command-line tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

Result<ServerAddresses> locate_server();
std::string shipped_cli_path();
std::optional<std::string> login_search_path();
Result<fw::Json> query_server_status(const std::string& tool, const std::optional<std::string>& search_path);
std::optional<std::int64_t> query_cli_committed(const std::string& tool);
std::vector<CliCandidate> collect_cli_candidates(const std::vector<std::string>& paths);
void sort_cli_candidates(std::vector<CliCandidate>& candidates);

}  // namespace velun
