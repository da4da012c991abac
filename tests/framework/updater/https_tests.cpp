// The updater against a real HTTPS server on 127.0.0.1 with its own certificate authority, and
// archives signed by the minisign tool.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "framework/updater.hpp"
#include "os/fs.hpp"
#include "test_support.hpp"

namespace velun::updater_test {
namespace {

using fw::Json;
using fw::Release;
using fw::Updater;
using fw::UpdaterConfig;
using Kind = TarEntry::Kind;

// One server, certificate authority and key pair for the whole suite.
struct Environment {
  // Holds the served root, certificates, keys and server state. The temporary folder is declared
  // first, so it is destroyed last, after the server has stopped.
  TempDir dir;
  // Each part stays empty until SetUpTestSuite has produced it; a failure leaves the later parts
  // empty.
  std::optional<Certificates> certificates;
  std::optional<MinisignKeys> keys;
  std::optional<LocalHttpsServer> server;
  std::string root;
};

class UpdaterOverHttps : public ::testing::Test {
 protected:
  // Needs python3, openssl and minisign. A missing program or a failed step is stored in s_failure
  // and setup stops, and each test's SetUp then fails with that text instead of reaching empty
  // parts. The server starts last because it needs the certificates and the root folder.
  static void SetUpTestSuite() {
    for (const char* program : {"python3", "openssl", "minisign"}) {
      if (!have_program(program)) {
        s_failure = std::string(program) + " is missing: scripts/setup installs it";
        return;
      }
    }
    s_env = std::make_unique<Environment>();
    s_env->root = s_env->dir / "root";
    std::filesystem::create_directories(s_env->root);
    auto certificates = Certificates::generate(s_env->dir.path());
    auto keys = MinisignKeys::generate(s_env->dir.path());
    if (!certificates || !keys) {
      s_failure = !certificates ? certificates.error().text : keys.error().text;
      return;
    }
    s_env->certificates = std::move(*certificates);
    s_env->keys = std::move(*keys);
    auto server = LocalHttpsServer::start(*s_env->certificates, s_env->root, s_env->dir.path());
    if (!server) {
      s_failure = server.error().text;
      return;
    }
    s_env->server.emplace(std::move(*server));
  }
  static void TearDownTestSuite() { s_env.reset(); }

  // Every test gets a fresh install folder holding an old program and a file only the old version
  // has, so the install tests can tell a replaced folder from a merged one.
  void SetUp() override {
    ASSERT_TRUE(s_failure.empty()) << s_failure;
    std::filesystem::create_directories(m_install_root / "app");
    write_file(m_install_root / "app/velun-app", "old program");
    write_file(m_install_root / "app/old-only.txt", "old");
  }

  static std::string url(std::string_view path) { return s_env->server->url(path); }
  // A file served at "/NAME" (and "/chunked/NAME").
  static void serve(const std::string& name, std::string_view bytes) {
    // The root is shared by the whole suite, so serving a name again replaces its bytes for later
    // requests.
    write_file(os::join_path(s_env->root, name), bytes);
  }
  static std::string served_path(const std::string& name) {
    return os::join_path(s_env->root, name);
  }

  UpdaterConfig config(std::vector<std::string> endpoints) const {
    // Trusts the suite's certificate authority through extra_ca_file and verifies with the suite's
    // public key. Tests change the other settings on the returned copy.
    UpdaterConfig config;
    config.endpoints = std::move(endpoints);
    config.pubkey = s_env->keys->pubkey_base64();
    config.extra_ca_file = s_env->certificates->ca_file;
    return config;
  }
  Updater updater(const UpdaterConfig& config, const char* current = "0.7.1") const {
    // The executable lies in install_root/app, which becomes the install folder; a failed build is
    // reported as a test failure.
    auto built =
        Updater::build(config, semver::parse(current).value(), m_install_root / "app/velun-app");
    EXPECT_TRUE(built) << built.error().text;
    return std::move(built).value();
  }
  Updater updater_for(const std::string& endpoint_path) const {
    return updater(config({url(endpoint_path)}));
  }
  // A manifest naming an archive served under `archive_name`, signed with that comment.
  std::string manifest_for(const std::string& version, const std::string& archive_name,
                           const std::string& comment) const {
    // Signs the archive as it is served at this moment, with the given comment. The other-version
    // case below shows that the version in this comment is compared with the announced one.
    auto signature = s_env->keys->sign_file(served_path(archive_name), comment);
    EXPECT_TRUE(signature) << signature.error().text;
    // The release sits under linux-x86_64-app, the first of the platforms the check looks for.
    return Json{{"version", version},
                {"notes", "Release notes"},
                {"pub_date", "2024-05-01T12:00:00Z"},
                {"platforms",
                 {{"linux-x86_64-app",
                   {{"url", url("/" + archive_name)}, {"signature", signature.value_or("")}}}}}}
        .dump();
  }
  static std::vector<std::string> request_log() {
    // The server appends one tab-separated line per request to requests.log in the root. Going by
    // the checks below, each line holds the path, user agent and Accept header, newest last.
    std::vector<std::string> lines;
    std::stringstream log(read_file(os::join_path(s_env->root, "requests.log")));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  inline static std::unique_ptr<Environment> s_env;
  inline static std::string s_failure;
  TempDir m_install_root;
};

TEST_F(UpdaterOverHttps, CheckOutcomes) {
  // A shared release body with a placeholder signature: the check only needs the field to be
  // present.
  const std::string release = R"("url":")" + url("/a.tar.gz") + R"(","signature":"sig")";
  serve("same.json", R"({"version":"0.7.1",)" + release + "}");
  serve("lower.json", R"({"version":"0.7.0",)" + release + "}");
  // A version that differs only in build metadata still counts as newer here, as the matching case
  // expects.
  serve("build-only.json", R"({"version":"0.7.1+build.5",)" + release + "}");
  // The leading v is accepted.
  serve("newer.json", R"({"version":"v0.8.0",)" + release + "}");
  // Only the architecture key is present, which the check falls back to when the app key is
  // missing.
  serve("arch-only.json", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":")" +
                              url("/arch.tar.gz") + R"(","signature":"s"}}})");
  serve("mac-only.json", R"({"version":"1.0.0","platforms":{"darwin-x86_64-app":{"url":")" +
                             url("/mac.tar.gz") + R"(","signature":"s"}}})");
  // A flat manifest with a top-level url and no platforms, but no signature field.
  serve("no-signature.json", R"({"version":"1.0.0","url":")" + url("/a.tar.gz") + R"("})");
  serve("not-json.json", "<html>hello</html>");

  struct Case {
    const char* name;
    std::vector<std::string> paths;
    // "none": no newer release; "release:<url>": a release with that archive; else the error.
    std::string expected;
  };
  // Endpoints are tried in order. Error statuses pass to the next endpoint, and a 204 ends the
  // search with no update even when a later endpoint has one. Only when no endpoint gives a usable
  // answer is the generic error returned.
  const Case cases[] = {
      {"204 means no update", {"/status/204"}, "none"},
      {"same version", {"/same.json"}, "none"},
      {"lower version", {"/lower.json"}, "none"},
      {"newer only by build metadata", {"/build-only.json"}, "release:" + url("/a.tar.gz")},
      {"newer", {"/newer.json"}, "release:" + url("/a.tar.gz")},
      {"platform fallback", {"/arch-only.json"}, "release:" + url("/arch.tar.gz")},
      {"no platform of ours",
       {"/mac-only.json"},
       "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
       "the response `platforms` object"},
      {"no signature",
       {"/no-signature.json"},
       "the `signature` field was not set on the updater response"},
      {"error statuses move on to the next endpoint",
       {"/status/500", "/missing.json", "/newer.json"},
       "release:" + url("/a.tar.gz")},
      {"204 ends the loop", {"/status/204", "/newer.json"}, "none"},
      {"no endpoint answers",
       {"/status/500", "/missing.json"},
       "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> endpoints;
    for (const auto& path : c.paths) endpoints.push_back(url(path));
    auto outcome = updater(config(endpoints)).check();
    // Folds the error, the empty result and the found release into one string to compare.
    std::string seen = !outcome                ? outcome.error().text
                       : !outcome->has_value() ? "none"
                                               : "release:" + (*outcome)->download_url;
    EXPECT_EQ(seen, c.expected);
  }
}

// With downgrades allowed a lower version is offered, but the same version still is not.
TEST_F(UpdaterOverHttps, AllowedDowngradesOfferAnyOtherVersion) {
  const std::string release = R"("url":")" + url("/a.tar.gz") + R"(","signature":"sig")";
  serve("down-lower.json", R"({"version":"0.6.9",)" + release + "}");
  serve("down-same.json", R"({"version":"0.7.1",)" + release + "}");
  auto settings = config({url("/down-lower.json")});
  settings.allow_downgrades = true;
  auto lower = updater(settings).check();
  ASSERT_TRUE(lower) << lower.error().text;
  ASSERT_TRUE(lower->has_value());
  EXPECT_EQ((*lower)->version, "0.6.9");

  settings.endpoints = {url("/down-same.json")};
  auto same = updater(settings).check();
  ASSERT_TRUE(same) << same.error().text;
  EXPECT_FALSE(same->has_value());
}

// The parse error of the JSON reader is passed on as the error text.
TEST_F(UpdaterOverHttps, ABodyThatIsNotJsonFailsWithTheReadersText) {
  serve("html.json", "<html>hello</html>");
  auto outcome = updater_for("/html.json").check();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().text.starts_with("[json.exception.parse_error"))
      << outcome.error().text;
}

TEST_F(UpdaterOverHttps, TheCheckSendsItsHeadersToTheSubstitutedAddress) {
  serve("m-linux-x86_64-0.7.1-app.json",
        R"({"version":"1.0.0","notes":"n","url":")" + url("/a.tar.gz") + R"(","signature":"s",
            "changelog":[1]})");
  // This address expands to the served name: {{target}} becomes linux, {{arch}} becomes x86_64
  // even with its braces percent-encoded, {{current_version}} becomes 0.7.1 and {{bundle_type}}
  // becomes app.
  auto outcome =
      updater_for("/m-{{target}}-%7B%7Barch%7D%7D-{{current_version}}-{{bundle_type}}.json")
          .check();
  ASSERT_TRUE(outcome) << outcome.error().text;
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ((*outcome)->version, "1.0.0");
  EXPECT_EQ((*outcome)->notes, "n");
  // The changelog member is unknown to Release and must survive in raw_manifest.
  EXPECT_EQ((*outcome)->raw_manifest["changelog"], Json::array({1}));
  // The request reached the substituted path with the updater's user agent and an Accept of
  // application/json.
  EXPECT_EQ(request_log().back(),
            "/m-linux-x86_64-0.7.1-app.json\tvelun-updater/0.7.1\tapplication/json");
}

TEST_F(UpdaterOverHttps, TheLastTransportFailureIsReported) {
  // A port that was free a moment ago: nothing listens there.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the system choose the port, which getsockname then reads back.
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  std::string closed =
      "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json";

  // The second endpoint answers 500, which is not a transport failure, so the error still names
  // the unreachable first endpoint.
  auto outcome = updater(config({closed, url("/status/500")})).check();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().text.starts_with("could not reach " + closed + ": "))
      << outcome.error().text;
}

TEST_F(UpdaterOverHttps, RedirectsAreFollowedButNeverToPlainHttpUnlessAllowed) {
  serve("moved.json", R"({"version":"1.0.0","url":"https://a/b.tar.gz","signature":"s"})");
  auto redirect_to = [](const std::string& target) {
    std::string quoted;
    for (char c : target) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-') {
        quoted += c;
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
        quoted += hex;
      }
    }
    return url("/redirect?to=" + quoted);
  };
  // Drops the "https" of the server address and puts "http" in front, keeping host and port.
  const std::string plain = "http" + url("/moved.json").substr(5);
  struct Case {
    const char* name;
    std::string endpoint;
    const char* before;  // the error's words before the endpoint; empty when it is found
    const char* after;   // how the error goes on after the endpoint and ": "
  };
  // Relative targets are resolved against the redirecting address. Each error starts with the
  // endpoint as configured, not the address it redirected to, and the redirect loop fails after
  // more than ten hops.
  const Case cases[] = {
      {"absolute", redirect_to(url("/moved.json")), "", ""},
      {"relative", redirect_to("/moved.json"), "", ""},
      {"twice", redirect_to(redirect_to("/moved.json")), "", ""},
      {"to plain http", redirect_to(plain), "refused ", "it redirects to http://127.0.0.1:"},
      {"to another scheme", redirect_to("ftp://127.0.0.1/moved.json"), "refused ",
       "it redirects to ftp://127.0.0.1/moved.json, and the updater fetches only HTTPS addresses"},
      {"endless", url("/loop"), "could not reach ", "more than 10 redirects"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = updater(config({c.endpoint})).check();
    if (std::string_view(c.before).empty()) {
      ASSERT_TRUE(outcome) << outcome.error().text;
      EXPECT_TRUE(outcome->has_value());
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_TRUE(outcome.error().text.starts_with(c.before + c.endpoint + ": " + c.after))
          << outcome.error().text;
    }
  }
  // The refusal of a plain HTTP redirect names the setting that would allow it.
  const std::string refusal = "refused " + redirect_to(plain) + ": it redirects to " + plain +
                              ", and plain HTTP is allowed only with the updater setting "
                              "dangerousInsecureTransportProtocol";
  auto refused = updater(config({redirect_to(plain)})).check();
  EXPECT_EQ(refused ? "found" : refused.error().text, refusal);
  // With plain transport allowed the redirect is followed: the HTTPS port then fails to answer
  // plain HTTP, which is a transport failure of its own, not a refusal of the address.
  auto settings = config({redirect_to(plain)});
  settings.dangerous_insecure_transport = true;
  auto followed = updater(settings).check();
  ASSERT_FALSE(followed);
  EXPECT_FALSE(followed.error().text.starts_with("refused ")) << followed.error().text;
  EXPECT_EQ(followed.error().text.find("dangerousInsecureTransportProtocol"), std::string::npos)
      << followed.error().text;
}

TEST_F(UpdaterOverHttps, APlainHttpArchiveIsFetchedOnlyWhenPlainTransportIsAllowed) {
  // A second, plain HTTP server holds the archive. The manifest itself still comes over HTTPS, so
  // only the download address is plain.
  TempDir plain_root, work;
  auto plain = LocalHttpsServer::start_plain(plain_root.path(), work.path());
  ASSERT_TRUE(plain) << plain.error().text;
  const std::string archive = make_tar_gz({{Kind::File, "velun-app", "new program", 0755}});
  write_file(plain_root / "clear.tar.gz", archive);
  serve("clear.tar.gz", archive);  // only to sign it
  auto signature = s_env->keys->sign_file(served_path("clear.tar.gz"), "version:1.0.0");
  ASSERT_TRUE(signature) << signature.error().text;
  const std::string address = plain->url("/clear.tar.gz");
  serve("clear.json",
        Json{{"version", "1.0.0"}, {"url", address}, {"signature", *signature}}.dump());

  auto found = updater_for("/clear.json").check();
  ASSERT_TRUE(found && found->has_value()) << (found ? "no release" : found.error().text);
  // Without the setting the download is refused, and empty callbacks are accepted.
  auto refused = updater_for("/clear.json").download(**found, {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "refused " + address +
                                      ": plain HTTP is allowed only with the updater setting "
                                      "dangerousInsecureTransportProtocol");
  // Going by the message, a request would add to the plain server's folder, so a folder holding
  // only the archive shows the server was never contacted.
  EXPECT_TRUE(list_folder(plain_root.path()) == std::vector<std::string>{"clear.tar.gz"})
      << "the plain server saw a request";

  auto settings = config({url("/clear.json")});
  settings.dangerous_insecure_transport = true;
  // With the setting, the same release downloads from the plain server byte for byte.
  auto fetched = updater(settings).download(**found, {}, {});
  ASSERT_TRUE(fetched) << fetched.error().text;
  EXPECT_EQ(*fetched, archive);
}

TEST_F(UpdaterOverHttps, TheManifestIsReadUpToOneMebibyte) {
  // Builds a manifest of exactly size bytes: the prefix, size minus the prefix length minus 2
  // filler characters, then the closing quote and brace. So 1048576 bytes are read and one byte
  // more is refused.
  const auto manifest_of = [](std::size_t size) {
    std::string text = R"({"version":"1.0.0","url":"https://a/b.tar.gz","signature":"s","notes":")";
    text += std::string(size - text.size() - 2, 'n');
    return text + "\"}";
  };
  serve("fits.json", manifest_of(std::size_t{1} << 20));
  serve("huge.json", manifest_of((std::size_t{1} << 20) + 1));
  auto fits = updater_for("/fits.json").check();
  ASSERT_TRUE(fits && fits->has_value()) << (fits ? "no release" : fits.error().text);
  // With and without a Content-Length announcing the size.
  for (const std::string path : {"/huge.json", "/chunked/huge.json"}) {
    SCOPED_TRACE(path);
    auto refused = updater_for(path).check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "the answer of " + url(path) + " is larger than 1048576 bytes");
  }
}

TEST_F(UpdaterOverHttps, TheServerCertificateIsVerified) {
  serve("tls.json", R"({"version":"1.0.0","url":")" + url("/a.tar.gz") + R"(","signature":"s"})");
  // A server of its own: the TLS stack resumes sessions with a server it trusted before, and a
  // resumed session shows no certificate to check.
  TempDir work;
  auto server = LocalHttpsServer::start(*s_env->certificates, s_env->root, work.path());
  ASSERT_TRUE(server) << server.error().text;
  auto untrusted = config({server->url("/tls.json")});
  // The suite's authority is known only through extra_ca_file, so clearing it must make
  // verification fail.
  untrusted.extra_ca_file.clear();
  auto refused = updater(untrusted).check();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("could not reach ")) << refused.error().text;

  // Accepting invalid certificates lets the same server through.
  untrusted.dangerous_accept_invalid_certs = true;
  auto accepted = updater(untrusted).check();
  ASSERT_TRUE(accepted) << accepted.error().text;
  EXPECT_TRUE(accepted->has_value());
}

TEST_F(UpdaterOverHttps, TheServerNameIsVerified) {
  serve("name.json", R"({"version":"1.0.0","url":"https://a/b.tar.gz","signature":"s"})");
  TempDir other;
  // A certificate for another name from a new authority, which the settings then trust, so only
  // the name fails to match.
  auto certificates = Certificates::generate(other.path(), "DNS:other.invalid");
  ASSERT_TRUE(certificates) << certificates.error().text;
  auto server = LocalHttpsServer::start(*certificates, s_env->root, other.path());
  ASSERT_TRUE(server) << server.error().text;

  auto settings = config({server->url("/name.json")});
  settings.extra_ca_file = certificates->ca_file;
  auto refused = updater(settings).check();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("could not reach ")) << refused.error().text;

  settings.dangerous_accept_invalid_hostnames = true;
  auto accepted = updater(settings).check();
  ASSERT_TRUE(accepted) << accepted.error().text;
  EXPECT_TRUE(accepted->has_value());
}

TEST_F(UpdaterOverHttps, DownloadsReportEveryChunkWithTheAnnouncedSize) {
  // A little over 3 MiB whose bytes vary with position, so lost, repeated or reordered chunks
  // would not compare equal.
  std::string payload(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31 % 251);
  serve("payload.bin", payload);

  struct Case {
    const char* path;
    std::optional<std::uint64_t> total;
  };
  // The plain path sends a Content-Length, so every progress call must carry that total; the
  // chunked path announces none.
  const Case cases[] = {{"/payload.bin", payload.size()}, {"/chunked/payload.bin", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Release release;
    release.download_url = url(c.path);
    std::size_t received = 0, chunks = 0, finished = 0;
    bool totals_as_announced = true;
    // check() is never called, so the endpoint is never fetched; the release needs only its
    // download address.
    auto archive = updater_for("/unused").download(
        release,
        [&](std::size_t chunk, std::optional<std::uint64_t> total) {
          received += chunk;
          ++chunks;
          totals_as_announced = totals_as_announced && total == c.total;
        },
        [&] { ++finished; });
    ASSERT_TRUE(archive) << archive.error().text;
    EXPECT_TRUE(*archive == payload);
    EXPECT_EQ(received, payload.size());
    // Progress came in more than one call, and the finish callback ran exactly once.
    EXPECT_GT(chunks, 1u);
    EXPECT_TRUE(totals_as_announced);
    EXPECT_EQ(finished, 1u);
  }
  auto last = request_log().back();
  // Downloads ask for application/octet-stream with the same user agent.
  EXPECT_TRUE(last.ends_with("\tvelun-updater/0.7.1\tapplication/octet-stream")) << last;
}

TEST_F(UpdaterOverHttps, ADownloadWithAnErrorStatusFailsWithTheStatusText) {
  struct Case {
    const char* path;
    const char* error;
  };
  // An unknown status gets a placeholder reason, and neither callback runs when the status is an
  // error.
  const Case cases[] = {
      {"/missing.tar.gz", "`Download request failed with status: 404 Not Found`"},
      {"/status/599", "`Download request failed with status: 599 <unknown status code>`"},
  };
  for (const auto& c : cases) {
    Release release;
    release.download_url = url(c.path);
    std::size_t chunks = 0, finished = 0;
    auto archive = updater_for("/unused").download(
        release, [&](std::size_t, std::optional<std::uint64_t>) { ++chunks; }, [&] { ++finished; });
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().text, c.error);
    EXPECT_EQ(chunks + finished, 0u);
  }
}

// Check, download, verify and install, as the update task runs them.
TEST_F(UpdaterOverHttps, ASignedReleaseIsDownloadedVerifiedAndInstalled) {
  // The archive holds the program at its top and one resource in a subfolder.
  serve("good.tar.gz", make_tar_gz({{Kind::File, "velun-app", "new program", 0755},
                                    {Kind::File, "resources/page.html", "<p>new</p>", 0644}}));
  // The signed comment carries a timestamp and the version, separated by a tab.
  serve("good.json", manifest_for("1.0.0", "good.tar.gz", "timestamp:1\tversion:1.0.0"));
  auto updates = updater_for("/good.json");
  auto found = updates.check();
  ASSERT_TRUE(found && found->has_value()) << (found ? "no release" : found.error().text);
  const Release& release = **found;
  auto archive = updates.download(release, {}, {});
  ASSERT_TRUE(archive) << archive.error().text;
  auto verified = updates.verify(*archive, release);
  ASSERT_TRUE(verified) << verified.error().text;
  auto installed = updates.install(release, *archive);
  ASSERT_TRUE(installed) << installed.error().text;

  // The install root still holds only app, and app holds only the archive's entries. old-only.txt
  // is gone, so the folder was replaced rather than merged.
  EXPECT_EQ(list_folder(m_install_root.path()), std::vector<std::string>{"app"});
  EXPECT_EQ(list_folder(m_install_root / "app"),
            (std::vector<std::string>{"resources", "velun-app"}));
  EXPECT_EQ(read_file(m_install_root / "app/velun-app"), "new program");
}

TEST_F(UpdaterOverHttps, ReleasesThatMustNotBeInstalledAreStoppedBeforeTheSwap) {
  // The tamper manifest is signed over this first archive. The served file is then replaced, so
  // the download no longer matches the signature.
  serve("tamper.tar.gz", make_tar_gz({{Kind::File, "velun-app", "new program", 0755}}));
  serve("tamper.json", manifest_for("1.0.0", "tamper.tar.gz", "version:1.0.0"));
  serve("tamper.tar.gz", make_tar_gz({{Kind::File, "velun-app", "evil program", 0755}}));
  // Signed with version 0.9.0 in its comment while the manifest announces 1.0.0.
  serve("other-version.tar.gz", make_tar_gz({{Kind::File, "velun-app", "0.9 program", 0755}}));
  serve("other-version.json", manifest_for("1.0.0", "other-version.tar.gz", "version:0.9.0"));
  // Holds an entry that climbs out of the extraction folder.
  serve("escape.tar.gz",
        make_tar_gz({{Kind::File, "velun-app", "new", 0755}, {Kind::File, "../evil", "x", 0644}}));
  serve("escape.json", manifest_for("1.0.0", "escape.tar.gz", "version:1.0.0"));
  // Lacks velun-app, the file name of the executable the updater was built for.
  serve("no-program.tar.gz", make_tar_gz({{Kind::File, "readme.txt", "no program", 0644}}));
  serve("no-program.json", manifest_for("1.0.0", "no-program.tar.gz", "version:1.0.0"));

  struct Case {
    const char* manifest;
    const char* error;
  };
  const Case cases[] = {
      {"/tamper.json", "the signature does not match the update archive"},
      {"/other-version.json",
       "The update was signed for version 0.9.0 but the update endpoint announced version 1.0.0. "
       "The endpoint response may have been tampered with to force installing a different "
       "release."},
      {"/escape.json", "the update archive holds an entry outside its folder: ../evil"},
      {"/no-program.json", "the update does not contain the program velun-app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    auto updates = updater_for(c.manifest);
    auto found = updates.check();
    ASSERT_TRUE(found && found->has_value()) << (found ? "no release" : found.error().text);
    auto archive = updates.download(**found, {}, {});
    ASSERT_TRUE(archive) << archive.error().text;
    // The task installs only what verified; the escape and missing-program cases verify and
    // must be stopped by the install itself.
    auto outcome = updates.verify(*archive, **found);
    if (outcome) outcome = updates.install(**found, *archive);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, c.error);
    // Every refusal leaves the old folder exactly as SetUp made it.
    EXPECT_EQ(list_folder(m_install_root.path()), std::vector<std::string>{"app"});
    EXPECT_EQ(list_folder(m_install_root / "app"),
              (std::vector<std::string>{"old-only.txt", "velun-app"}));
    EXPECT_EQ(read_file(m_install_root / "app/velun-app"), "old program");
  }
}

}  // namespace
}  // namespace velun::updater_test
