// The updater component: checks an endpoint for a release manifest, downloads the archive with
// progress, verifies its minisign signature and installs it over the running install folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "framework/json.hpp"
#include "semver/semver.hpp"

namespace velun::fw {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public-key file
  bool dangerous_insecure_transport = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
  // Test builds only: an extra CA file to trust ("extraCaFile"), besides the system's.
  std::string extra_ca_file;

  // From the "updater" component settings object.
  [[nodiscard]] static Result<UpdaterConfig> from_json(const Json& settings);
};

struct Release {
  std::string version;  // semantic version, without a leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;  // base64 of the minisign signature file
  Json raw_manifest;
};

class Updater {
 public:
  // target "linux"; install folder = the folder that holds the executable.
  [[nodiscard]] static Result<Updater> build(UpdaterConfig config, semver::Version current,
                                             std::string executable_path);

  // No newer release (none), a release, or an error.
  [[nodiscard]] Result<std::optional<Release>> check() const;
  // on_chunk(chunk length, expected size from Content-Length or none) for every chunk;
  // on_finish once the stream ended. Returns the whole archive.
  [[nodiscard]] Result<std::string> download(
      const Release& release,
      const std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>& on_chunk,
      const std::function<void()>& on_finish) const;
  [[nodiscard]] Result<void> verify(std::string_view archive, const Release& release) const;
  // Unpacks the gzip-compressed tar next to the install folder and swaps the folders.
  [[nodiscard]] Result<void> install(const Release& release, std::string_view archive) const;

  [[nodiscard]] const UpdaterConfig& config() const { return m_config; }
  [[nodiscard]] const std::string& install_folder() const { return m_install_folder; }

 private:
  UpdaterConfig m_config;
  semver::Version m_current;
  std::string m_executable;
  std::string m_install_folder;
};

// minisign verification (prehashed and legacy signatures) of data against a base64 public key;
// when the trusted comment holds a "version:" field it must equal expected_version. With
// require_version, a trusted comment without that field fails too.
[[nodiscard]] Result<void> verify_minisign(std::string_view data, std::string_view signature_base64,
                                           std::string_view pubkey_base64,
                                           std::string_view expected_version,
                                           bool require_version = false);

// "velun-updater/<version of this component>", sent with every request.
[[nodiscard]] std::string updater_user_agent();

}  // namespace velun::fw
