/*
 * Turns a release manifest into a Release and checks each field's type on the way. The version
 * comes from "version", or from "name" when that is absent or null; leading 'v's are stripped, and
 * the text is stored as semver prints it. An optional pub_date must be RFC 3339. The download URL
 * and signature come from the first matching platform entry when "platforms" is present, and from
 * the top level otherwise.
 */
#include "release_manifest.hpp"

#include "semver/semver.hpp"
#include "url/url.hpp"

namespace velun::fw::updater_detail {
namespace {

// A member of an object, none when absent; the caller has checked that `object` is an object.
const Json* member(const Json& object, const std::string& name) {
  // This reads the object map directly, so a non-object argument is outside its contract; every
  // caller checks is_object first.
  const auto& members = object.get_ref<const Json::object_t&>();
  auto it = members.find(name);
  return it == members.end() ? nullptr : &it->second;
}

// A string member, none when absent or null, an error for any other type.
Result<std::optional<std::string>> optional_text(const Json& object, const char* name) {
  const Json* value = member(object, name);
  // A JSON null counts as absent, so "notes": null gives no notes rather than a type error.
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    return fail(std::string("invalid type for field `") + name + "`: expected a string");
  }
  return value->get<std::string>();
}

// A wrong type fails with the type error from optional_text; only absence or null gives the
// caller's missing_text.
Result<std::string> required_text(const Json& object, const char* name, std::string missing_text) {
  auto value = VELUN_TRY(optional_text(object, name));
  if (!value) return fail(std::move(missing_text));
  return std::move(*value);
}

// Parsing and re-serialising stores the parser's href, and an unparsable URL fails the whole
// manifest.
Result<std::string> archive_url(const std::string& text) {
  auto parsed = VELUN_TRY(url::Url::parse(text));
  return parsed.href();
}

// For keys {"a", "b"} the list reads ["a", "b"] inside the message.
std::string fallback_platforms_text(const std::vector<std::string>& keys) {
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) list += ", ";
    list += "\"" + keys[i] + "\"";
  }
  list += "]";
  return "None of the fallback platforms `" + list +
         "` were found in the response `platforms` object";
}

}  // namespace

Result<Release> parse_manifest(const Json& manifest, const Target& target) {
  if (!manifest.is_object()) return fail("invalid type: the release manifest is not a JSON object");
  Release release;

  auto version_text = VELUN_TRY(optional_text(manifest, "version"));
  // "name" is tried only when "version" is absent or null; a non-string "version" has already
  // failed.
  if (!version_text) version_text = VELUN_TRY(optional_text(manifest, "name"));
  if (!version_text) return fail("missing field `version`");
  std::string_view bare = *version_text;
  while (bare.starts_with('v')) bare.remove_prefix(1);
  auto version = VELUN_TRY(semver::parse(bare));
  release.version = version.to_string();

  release.notes = VELUN_TRY(optional_text(manifest, "notes"));
  release.pub_date = VELUN_TRY(optional_text(manifest, "pub_date"));
  // Only validated; the text is kept exactly as sent.
  if (release.pub_date) VELUN_TRY(check_rfc3339(*release.pub_date));

  const Json* platforms = member(manifest, "platforms");
  // A null "platforms" is handled like a missing one and falls back to the top-level fields.
  if (platforms && !platforms->is_null()) {
    if (!platforms->is_object()) {
      return fail("invalid type for field `platforms`: expected an object");
    }
    auto keys = platform_keys(target);
    const Json* entry = nullptr;
    // The first key present wins even if its entry turns out malformed; later keys are not tried.
    for (const auto& key : keys) {
      entry = member(*platforms, key);
      if (entry) break;
    }
    if (!entry) return fail(fallback_platforms_text(keys));
    if (!entry->is_object()) {
      return fail("invalid type for a platform of `platforms`: expected an object");
    }
    auto url_text = VELUN_TRY(required_text(*entry, "url", "missing field `url`"));
    release.download_url = VELUN_TRY(archive_url(url_text));
    release.signature = VELUN_TRY(required_text(*entry, "signature", "missing field `signature`"));
  } else {
    auto url_text = VELUN_TRY(
        required_text(manifest, "url", "the `url` field was not set on the updater response"));
    release.download_url = VELUN_TRY(archive_url(url_text));
    release.signature = VELUN_TRY(required_text(
        manifest, "signature", "the `signature` field was not set on the updater response"));
  }

  release.raw_manifest = manifest;
  return release;
}

}  // namespace velun::fw::updater_detail
