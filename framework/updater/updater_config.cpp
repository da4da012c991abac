/*
 * Reads the updater's settings object into an UpdaterConfig. Every key is optional: when it is
 * absent or null, the default stays. A value of the wrong type fails the whole read with a message
 * naming the key. Boolean flags go through optional_flag and default to false.
 */
#include "framework/updater.hpp"

namespace velun::fw {
namespace {

// An absent or null flag reads as false, so each flag stays off unless it is set to true.
Result<bool> optional_flag(const Json& settings, const char* name) {
  auto it = settings.find(name);
  if (it == settings.end() || it->is_null()) return false;
  if (!it->is_boolean()) {
    return fail(std::string("invalid type for updater setting `") + name + "`: expected a boolean");
  }
  return it->get<bool>();
}

}  // namespace

Result<UpdaterConfig> UpdaterConfig::from_json(const Json& settings) {
  if (!settings.is_object())
    return fail("invalid type: the updater settings are not a JSON object");
  UpdaterConfig config;

  // An empty array is accepted here; Updater::build is what rejects a config with no endpoints.
  if (auto it = settings.find("endpoints"); it != settings.end() && !it->is_null()) {
    constexpr auto kBadEndpoints =
        "invalid type for updater setting `endpoints`: expected an array of strings";
    if (!it->is_array()) return fail(kBadEndpoints);
    for (const auto& endpoint : *it) {
      // A single non-string element fails the whole list, and the partly filled config is
      // discarded.
      if (!endpoint.is_string()) return fail(kBadEndpoints);
      config.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  if (auto it = settings.find("pubkey"); it != settings.end() && !it->is_null()) {
    if (!it->is_string()) {
      return fail("invalid type for updater setting `pubkey`: expected a string");
    }
    config.pubkey = it->get<std::string>();
  }
  // Test builds only: the certificate authority of a local update server.
  if (auto it = settings.find("extraCaFile"); it != settings.end() && !it->is_null()) {
    if (!it->is_string()) {
      return fail("invalid type for updater setting `extraCaFile`: expected a string");
    }
    config.extra_ca_file = it->get<std::string>();
  }
  // The flags are read in this order, and the first one with a wrong type is the error returned.
  config.dangerous_insecure_transport =
      VELUN_TRY(optional_flag(settings, "dangerousInsecureTransportProtocol"));
  config.dangerous_accept_invalid_certs =
      VELUN_TRY(optional_flag(settings, "dangerousAcceptInvalidCerts"));
  config.dangerous_accept_invalid_hostnames =
      VELUN_TRY(optional_flag(settings, "dangerousAcceptInvalidHostnames"));
  config.require_signed_version = VELUN_TRY(optional_flag(settings, "requireSignedVersion"));
  config.allow_downgrades = VELUN_TRY(optional_flag(settings, "allowDowngrades"));
  return config;
}

// The build's updater version follows the slash.
std::string updater_user_agent() { return std::string("velun-updater/") + VELUN_UPDATER_VERSION; }

}  // namespace velun::fw
