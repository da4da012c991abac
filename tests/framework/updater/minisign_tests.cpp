/*
 * Tests verify_minisign, the updater's minisign signature check. Published vectors from a data
 * file give cases whose outcome the minisign tool decided; that test skips when the file is
 * absent. Malformed keys and signatures must each be refused with their own text. The
 * SignedVersion fixture runs the minisign program to make a fresh key pair and signatures with
 * chosen trusted comments, which tests whether the comment's version field matches the announced
 * release.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include "framework/json.hpp"
#include "framework/updater.hpp"
#include "test_support.hpp"

namespace velun::updater_test {
namespace {

using fw::Json;
using fw::verify_minisign;

// Decoded output is never longer than its base64 text, so a buffer of the input's size is enough;
// it is then cut down to the length libsodium reports.
std::string decode_base64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                    text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

std::optional<Json> load_vectors() {
  std::ifstream in{std::string(VELUN_TESTDATA_DIR) + "/minisign/vectors.json"};
  // A missing file gives nullopt, which the tests turn into a skip rather than a failure.
  if (!in) return std::nullopt;
  return Json::parse(in);
}

// What the minisign tool reports for a rejected case, and what our text must say instead.
std::string expected_failure(const std::string& minisign_output) {
  // Each minisign message prefix maps to a fragment that the updater's own error text must
  // contain.
  if (minisign_output.starts_with("Signature verification failed")) {
    return "the signature does not match the update archive";
  }
  if (minisign_output.starts_with("Comment signature verification failed")) {
    return "trusted comment does not match its global signature";
  }
  if (minisign_output.starts_with("Signature key id")) return "was signed with the key";
  if (minisign_output.starts_with("Unsupported signature algorithm")) {
    return "unsupported signature algorithm";
  }
  // An unknown tool output yields a text no error contains, so the failure message shows which
  // output lacks a mapping.
  return "<no expectation for: " + minisign_output + ">";
}

TEST(MinisignVectors, EveryCaseVerifiesAsTheMinisignToolDecided) {
  auto vectors = load_vectors();
  if (!vectors) GTEST_SKIP() << "no minisign test vectors at " << VELUN_TESTDATA_DIR;
  // The test insists on at least one case so that an empty file cannot pass silently.
  ASSERT_GT((*vectors)["cases"].size(), 0u);
  for (const auto& item : (*vectors)["cases"]) {
    SCOPED_TRACE(item["name"].get<std::string>());
    auto message = decode_base64(item["message_base64"].get<std::string>());
    // Each case names its key by id in the file's public_keys table. Key and signature are passed
    // base64-encoded, the form the refusal texts below ask for.
    auto pubkey =
        base64((*vectors)["public_keys"][item["public_key"].get<std::string>()].get<std::string>());
    auto signature = base64(item["minisig"].get<std::string>());
    auto result = verify_minisign(message, signature, pubkey, "1.2.3");
    if (item["expect_valid"].get<bool>()) {
      EXPECT_TRUE(result.has_value()) << result.error().text;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().text.find(expected_failure(item["minisign_output"])),
                std::string::npos)
          << result.error().text;
    }
  }
}

TEST(MinisignVectors, MalformedKeysAndSignaturesAreRefusedWithTheirOwnText) {
  auto vectors = load_vectors();
  if (!vectors) GTEST_SKIP() << "no minisign test vectors at " << VELUN_TESTDATA_DIR;
  // The first vector case is the baseline; the assertion below confirms it verifies, so each
  // refusal comes from the one input that case changes.
  const auto& good = (*vectors)["cases"][0];
  auto message = decode_base64(good["message_base64"].get<std::string>());
  auto pubkey = base64((*vectors)["public_keys"]["A"].get<std::string>());
  auto signature = base64(good["minisig"].get<std::string>());
  ASSERT_TRUE(verify_minisign(message, signature, pubkey, "1.2.3"));

  struct Case {
    const char* name;
    std::string signature;
    std::string pubkey;
    std::string text;  // expected text, or a part of it
  };
  // Cutting the signature file to 150 characters drops the trusted comment and its signature. The
  // short key line is far below a key's length. An empty public key has its own text.
  const Case cases[] = {
      {"signature not base64", "not base64 at all!", pubkey,
       "the release's signature could not be decoded as base64; it must be the contents of the "
       "signature file, as a string"},
      {"signature not a signature file", base64("hello"), pubkey, "is not a minisign signature"},
      {"signature without trusted comment",
       base64(good["minisig"].get<std::string>().substr(0, 150)), pubkey,
       "is not a minisign signature"},
      {"no public key", signature, "", "the updater has no public key set"},
      {"public key not base64", signature, "%%%", "public key could not be decoded as base64"},
      {"public key line too short", signature, base64("untrusted comment: x\nRWQAAAAA\n"),
       "is not a minisign public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = verify_minisign(message, c.signature, c.pubkey, "1.2.3");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().text.find(c.text), std::string::npos) << result.error().text;
  }
}

// Signatures made by the minisign tool with chosen trusted comments.
class SignedVersion : public ::testing::Test {
 protected:
  // The minisign program must be installed. Each test gets new keys in its own temporary folder
  // and an archive file that sign() signs.
  void SetUp() override {
    ASSERT_TRUE(have_program("minisign")) << "minisign is missing: scripts/setup installs it";
    auto keys = MinisignKeys::generate(m_dir.path());
    ASSERT_TRUE(keys) << keys.error().text;
    m_keys = std::move(*keys);
    write_file(m_dir / "archive", "archive bytes");
  }
  // On failure a non-fatal failure is recorded and an empty signature returned, so the
  // verification that follows fails instead of the test crashing.
  std::string sign(const std::string& comment) {
    auto signature = m_keys->sign_file(m_dir / "archive", comment);
    EXPECT_TRUE(signature) << signature.error().text;
    return signature.value_or("");
  }
  TempDir m_dir;
  // The keys stay empty until SetUp stores them.
  std::optional<MinisignKeys> m_keys;
};

TEST_F(SignedVersion, TheTrustedCommentsVersionFieldMustNameTheRelease) {
  struct Case {
    std::string comment;
    std::string release;
    bool require;
    std::optional<std::string> error;  // none: verification passes
  };
  const std::string mismatch =
      "The update was signed for version 0.9.0 but the update endpoint announced version 1.0.0. "
      "The endpoint response may have been tampered with to force installing a different "
      "release.";
  // The version field can sit anywhere among tab-separated fields, and leading v are stripped.
  // Build metadata such as +other counts, so 1.0.0+other does not match 1.0.0. Text versions like
  // nightly are compared as given. A comment without a version field passes unless require is set,
  // and "myversion:" is not a version field.
  const Case cases[] = {
      {"version:1.0.0", "1.0.0", false, std::nullopt},
      {"timestamp:1700000000\tfile:app.tar.gz\tversion:v1.0.0", "1.0.0", true, std::nullopt},
      {"version:vv1.0.0", "1.0.0", false, std::nullopt},
      {"version:0.9.0", "1.0.0", false, mismatch},
      {"timestamp:1\tversion:v0.9.0\tfile:x", "1.0.0", false, mismatch},
      {"version:1.0.0+other", "1.0.0", false,
       "The update was signed for version 1.0.0+other but the update endpoint announced version "
       "1.0.0. The endpoint response may have been tampered with to force installing a different "
       "release."},
      {"version:nightly", "nightly", false, std::nullopt},
      {"version:nightly", "1.0.0", false,
       "The update was signed for version nightly but the update endpoint announced version "
       "1.0.0. The endpoint response may have been tampered with to force installing a different "
       "release."},
      {"release 0.9.0, no field", "1.0.0", false, std::nullopt},
      {"myversion:0.9.0", "1.0.0", false, std::nullopt},
      {"release 0.9.0, no field", "1.0.0", true,
       "the update's signature does not name the version it was made for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment + " / " + c.release);
    // The fifth argument, c.require, decides whether a comment without a version field is refused.
    auto result = verify_minisign("archive bytes", sign(c.comment), m_keys->pubkey_base64(),
                                  c.release, c.require);
    if (!c.error) {
      EXPECT_TRUE(result.has_value()) << result.error().text;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text, *c.error);
    }
  }
}

TEST_F(SignedVersion, AnotherKeyOrOtherBytesDoNotVerify) {
  auto signature = sign("version:1.0.0");
  EXPECT_TRUE(verify_minisign("archive bytes", signature, m_keys->pubkey_base64(), "1.0.0"));
  // One changed byte in the message is enough to be refused with the mismatch text.
  auto tampered = verify_minisign("archive bytez", signature, m_keys->pubkey_base64(), "1.0.0");
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().text, "the signature does not match the update archive");

  TempDir other_dir;
  // A second key pair from its own folder checks the signature against a different public key.
  auto other = MinisignKeys::generate(other_dir.path());
  ASSERT_TRUE(other) << other.error().text;
  auto foreign = verify_minisign("archive bytes", signature, other->pubkey_base64(), "1.0.0");
  ASSERT_FALSE(foreign);
  EXPECT_NE(foreign.error().text.find("not with the updater's public key"), std::string::npos)
      << foreign.error().text;
}

}  // namespace
}  // namespace velun::updater_test
