/*
 * Checks how updater settings are read from JSON and how an Updater is built from them. The
 * settings tests cover the camelCase names and the fields they fill, the defaults when only
 * endpoints and pubkey are given, and the exact message for each member of the wrong type. The
 * build tests cover refused endpoint schemes, the plain HTTP opt-in, the install folder taken from
 * the executable's path, and the user agent.
 */
#include <gtest/gtest.h>

#include "framework/updater.hpp"

namespace velun::fw {
namespace {

// The running version handed to Updater::build; value() relies on the literal parsing.
semver::Version current() { return semver::parse("0.7.1").value(); }

// Each member fills a snake_case field, and the "windows" member, which is not read here, must not
// make reading fail.
TEST(UpdaterConfig, SettingsAreReadAndUnknownMembersIgnored) {
  auto config = UpdaterConfig::from_json(Json::parse(R"({
      "endpoints": ["https://a/latest.json", "https://b/latest.json"], "pubkey": "KEY",
      "dangerousInsecureTransportProtocol": true, "dangerousAcceptInvalidCerts": true,
      "dangerousAcceptInvalidHostnames": true, "requireSignedVersion": true,
      "allowDowngrades": true, "extraCaFile": "/tmp/ca.pem",
      "windows": {"installMode": "passive"}})"));
  ASSERT_TRUE(config) << config.error().text;
  EXPECT_EQ(config->endpoints,
            (std::vector<std::string>{"https://a/latest.json", "https://b/latest.json"}));
  EXPECT_EQ(config->pubkey, "KEY");
  EXPECT_TRUE(config->dangerous_insecure_transport);
  EXPECT_TRUE(config->dangerous_accept_invalid_certs);
  EXPECT_TRUE(config->dangerous_accept_invalid_hostnames);
  EXPECT_TRUE(config->require_signed_version);
  EXPECT_TRUE(config->allow_downgrades);
  EXPECT_EQ(config->extra_ca_file, "/tmp/ca.pem");

  // Only endpoints and pubkey are given, so every flag must default to false and the extra CA file
  // to empty.
  auto defaults =
      UpdaterConfig::from_json(Json::parse(R"({"endpoints":["https://a"],"pubkey":"K"})"));
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->extra_ca_file.empty());
  EXPECT_FALSE(defaults->dangerous_insecure_transport || defaults->dangerous_accept_invalid_certs ||
               defaults->dangerous_accept_invalid_hostnames || defaults->require_signed_version ||
               defaults->allow_downgrades);
}

// An array at the top fails before any member is read. For endpoints, a plain string and an array
// holding a number get the same message.
TEST(UpdaterConfig, MembersOfTheWrongTypeAreRefused) {
  struct Case {
    const char* settings;
    const char* error;
  };
  const Case cases[] = {
      {R"([])", "invalid type: the updater settings are not a JSON object"},
      {R"({"endpoints":"https://a"})",
       "invalid type for updater setting `endpoints`: expected an array of strings"},
      {R"({"endpoints":["https://a", 3]})",
       "invalid type for updater setting `endpoints`: expected an array of strings"},
      {R"({"pubkey":1})", "invalid type for updater setting `pubkey`: expected a string"},
      {R"({"allowDowngrades":"yes"})",
       "invalid type for updater setting `allowDowngrades`: expected a boolean"},
  };
  for (const auto& c : cases) {
    auto config = UpdaterConfig::from_json(Json::parse(c.settings));
    ASSERT_FALSE(config) << c.settings;
    EXPECT_EQ(config.error().text, c.error);
  }
}

// The install folder is the executable's parent, so both "velun-app" with no folder and
// "/velun-app" in the root fail. One plain http endpoint among https ones refuses the whole build,
// http passes only with dangerous_insecure_transport, and ftp is refused without it.
TEST(UpdaterBuild, EndpointsAndTheInstallFolderAreChecked) {
  struct Case {
    std::vector<std::string> endpoints;
    bool insecure;
    std::string executable;
    std::optional<std::string> error;  // none: built, install folder "/opt/velun"
  };
  const Case cases[] = {
      {{"https://a/latest.json"}, false, "/opt/velun/velun-app", std::nullopt},
      {{}, false, "/opt/velun/velun-app", "Updater does not have any endpoints set."},
      {{"https://a/latest.json", "http://b/latest.json"},
       false,
       "/opt/velun/velun-app",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{"ftp://a/latest.json"},
       false,
       "/opt/velun/velun-app",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{"http://b/latest.json"}, true, "/opt/velun/velun-app", std::nullopt},
      {{"https://a/latest.json"},
       false,
       "velun-app",
       "Failed to determine updater package extract path."},
      {{"https://a/latest.json"},
       false,
       "/velun-app",
       "Failed to determine updater package extract path."},
  };
  for (const auto& c : cases) {
    // Several cases share an executable, so the last endpoint is added to tell them apart.
    SCOPED_TRACE(c.executable + (c.endpoints.empty() ? "" : " " + c.endpoints.back()));
    UpdaterConfig config;
    config.endpoints = c.endpoints;
    config.dangerous_insecure_transport = c.insecure;
    auto updater = Updater::build(config, current(), c.executable);
    if (c.error) {
      ASSERT_FALSE(updater);
      EXPECT_EQ(updater.error().text, *c.error);
    } else {
      ASSERT_TRUE(updater) << updater.error().text;
      EXPECT_EQ(updater->install_folder(), "/opt/velun");
    }
  }
}

TEST(UpdaterBuild, UserAgentNamesTheComponentAndItsVersion) {
  EXPECT_EQ(updater_user_agent(), "velun-updater/0.7.1");
}

}  // namespace
}  // namespace velun::fw
