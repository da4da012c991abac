// minisign signatures: a public key "Ed" + key id (8) + Ed25519 key (32); a signature line of the
// algorithm ("Ed": the data is signed, "ED": its BLAKE2b-512 hash is signed) + key id (8) +
// Ed25519 signature (64); a trusted comment and its global signature over (signature || comment).
#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "framework/updater.hpp"
#include "semver/semver.hpp"

namespace velun::fw {
namespace {

// A key id is 8 bytes both in a public key and on a signature line, and the two are compared byte
// for byte.
constexpr std::size_t kKeyIdBytes = 8;

using Bytes = std::vector<unsigned char>;

std::optional<Bytes> decode_base64(std::string_view text, const char* ignore) {
  // The buffer is an upper bound on the decoded size (8 characters give at most 6 bytes, the
  // buffer holds 9). Characters in `ignore` are skipped. Requiring `end` to reach the end of the
  // text rejects trailing garbage.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// Lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line end yields no empty last line, while empty lines in the middle are kept.
  // "a\r\nb\n" gives "a" and "b"; "a\n\nb" gives "a", "" and "b".
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string key_id_text(const unsigned char* id) {
  // minisign writes the little-endian 64-bit id in upper-case hexadecimal.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are walked from the last to the first, so id bytes 01 00 00 00 00 00 00 00 print as
  // 0000000000000001.
  for (std::size_t i = kKeyIdBytes; i-- > 0;) {
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 0x0F];
  }
  return out;
}

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

Result<PublicKey> decode_public_key(std::string_view pubkey_base64) {
  if (pubkey_base64.empty()) return fail("the updater has no public key set");
  // The configured key is the base64 of a whole key file; inside it, an optional untrusted comment
  // line is skipped.
  auto file = decode_base64(pubkey_base64, " \t\r\n");
  if (!file) return fail("the updater's public key could not be decoded as base64");
  auto lines = split_lines({reinterpret_cast<const char*>(file->data()), file->size()});
  std::size_t at = 0;
  if (at < lines.size() && lines[at].starts_with(kUntrustedPrefix)) ++at;
  std::optional<Bytes> raw;
  if (at < lines.size()) raw = decode_base64(lines[at], nullptr);
  // The key line must decode to exactly 42 bytes: 2 for the algorithm, 8 for the id and 32 for the
  // key.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES) {
    return fail("the updater's public key is not a minisign public key");
  }
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail("the updater's public key uses an unsupported algorithm");
  }
  PublicKey key;
  std::copy_n(raw->begin() + 2, kKeyIdBytes, key.key_id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdBytes, key.key.size(), key.key.begin());
  return key;
}

Result<Signature> decode_signature(std::string_view signature_base64) {
  // The lines are fixed by position: the untrusted comment, the signature line, the trusted
  // comment, then the global signature. Any lines after the fourth are ignored.
  auto file = decode_base64(signature_base64, " \t\r\n");
  if (!file) {
    return fail(
        "the release's signature could not be decoded as base64; it must be the contents of the "
        "signature file, as a string");
  }
  auto lines = split_lines({reinterpret_cast<const char*>(file->data()), file->size()});
  constexpr auto kNotSignature = "the release's signature is not a minisign signature";
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return fail(kNotSignature);
  auto raw = decode_base64(lines[1], nullptr);
  auto global = decode_base64(lines[3], nullptr);
  // The signature line must be 74 bytes (2 + 8 + 64), and the global signature 64 bytes.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES)
    return fail(kNotSignature);

  Signature signature;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    signature.prehashed = false;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    signature.prehashed = true;
  } else {
    return fail("the release's signature uses an unsupported signature algorithm");
  }
  std::copy_n(raw->begin() + 2, kKeyIdBytes, signature.key_id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdBytes, crypto_sign_BYTES, signature.signature.begin());
  // The rest of the line after "trusted comment: " is kept as it was, since the global signature
  // covers exactly those bytes.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), crypto_sign_BYTES, signature.global_signature.begin());
  return signature;
}

Result<void> check_signature(std::string_view data, const Signature& signature,
                             const PublicKey& key) {
  // A key id mismatch fails before any cryptography and names both ids, so a wrong key is told
  // apart from a bad signature.
  if (signature.key_id != key.key_id) {
    return fail("the update was signed with the key " + key_id_text(signature.key_id.data()) +
                ", not with the updater's public key " + key_id_text(key.key_id.data()));
  }
  int verdict = 0;
  if (signature.prehashed) {
    // For "ED", the data is hashed to a 64-byte unkeyed BLAKE2b digest, and that digest is what
    // the signature is checked against.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    verdict = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                          key.key.data());
  } else {
    verdict = crypto_sign_verify_detached(signature.signature.data(),
                                          reinterpret_cast<const unsigned char*>(data.data()),
                                          data.size(), key.key.data());
  }
  if (verdict != 0) return fail("the signature does not match the update archive");

  // The global message is the 64-byte signature followed by the trusted comment, which ties the
  // comment, and the version in it, to this signature.
  Bytes global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0)
    return fail("the signature's trusted comment does not match its global signature");
  return {};
}

bool same_version(std::string_view signed_version, std::string_view expected) {
  auto a = semver::parse(signed_version);
  auto b = semver::parse(expected);
  // When both parse as semver, semver::total_order decides equality; otherwise the texts must
  // match byte for byte.
  if (a && b) return semver::total_order(*a, *b) == 0;
  return signed_version == expected;
}

Result<void> check_signed_version(std::string_view trusted_comment, std::string_view expected,
                                  bool require_version) {
  std::string_view rest = trusted_comment;
  // The trusted comment is read as tab-separated fields, and the first field starting with
  // "version:" decides. For example, "timestamp:5\tversion:v1.4.0" gives "1.4.0" after every
  // leading 'v' is stripped.
  while (true) {
    auto tab = rest.find('\t');
    auto field = rest.substr(0, tab);
    if (field.starts_with("version:")) {
      auto signed_version = field.substr(8);
      while (signed_version.starts_with('v')) signed_version.remove_prefix(1);
      if (same_version(signed_version, expected)) return {};
      return fail("The update was signed for version " + std::string(signed_version) +
                  " but the update endpoint announced version " + std::string(expected) +
                  ". The endpoint response may have been tampered with to force installing a "
                  "different release.");
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  // With no version field, only a caller that requires one gets a failure.
  if (require_version) {
    return fail("the update's signature does not name the version it was made for");
  }
  return {};
}

}  // namespace

Result<void> verify_minisign(std::string_view data, std::string_view signature_base64,
                             std::string_view pubkey_base64, std::string_view expected_version,
                             bool require_version) {
  // A negative result means failure; an instance that is already initialised returns a
  // non-negative value and goes on.
  if (sodium_init() < 0) return fail("the signature library could not be initialised");
  // The version is read only after check_signature has proven the trusted comment through the
  // global signature, so an unproven comment never decides it.
  auto key = VELUN_TRY(decode_public_key(pubkey_base64));
  auto signature = VELUN_TRY(decode_signature(signature_base64));
  VELUN_TRY(check_signature(data, signature, key));
  return check_signed_version(signature.trusted_comment, expected_version, require_version);
}

}  // namespace velun::fw
