#include "framework/updater.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "http_get.hpp"
#include "os/fs.hpp"
#include "release_manifest.hpp"
#include "url/url.hpp"

namespace velun::fw {
namespace {

using updater_detail::HttpRequest;
using updater_detail::ResponseHead;

HttpRequest request_for(const UpdaterConfig& config, std::string url, std::string accept) {
  HttpRequest request;
  request.url = std::move(url);
  request.accept = std::move(accept);
  request.tls.accept_invalid_certs = config.dangerous_accept_invalid_certs;
  request.tls.accept_invalid_hostnames = config.dangerous_accept_invalid_hostnames;
  request.tls.extra_ca_file = config.extra_ca_file;
  request.allow_insecure_transport = config.dangerous_insecure_transport;
  return request;
}

// A release manifest is a few kilobytes; one that is not must not take the memory with it.
constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;

// Grows the archive buffer in large steps and asks for transparent huge pages for it: faulting
// in a freshly allocated archive of 100 MB page by page costs more than its transfer.
void make_room(std::string& buffer, std::size_t needed) {
  if (buffer.capacity() >= needed) return;
  buffer.reserve(std::max({needed, buffer.capacity() * 2, std::size_t{1} << 20}));
  constexpr std::uintptr_t kPage = 4096;
  auto begin = (reinterpret_cast<std::uintptr_t>(buffer.data()) + kPage - 1) & ~(kPage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(buffer.data()) + buffer.capacity()) & ~(kPage - 1);
  // Only a hint: without huge pages the buffer works the same, only slower to fill.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The JSON reader's own text for a body that is not JSON.
Result<Json> parse_json(std::string_view body) {
  try {
    return Json::parse(body);
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
}

}  // namespace

Result<Updater> Updater::build(UpdaterConfig config, semver::Version current,
                               std::string executable_path) {
  if (config.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  if (!config.dangerous_insecure_transport) {
    for (const auto& endpoint : config.endpoints) {
      auto parsed = VELUN_TRY(url::Url::parse(endpoint));
      if (parsed.scheme() != "https") {
        return fail("The configured updater endpoint must use a secure protocol like `https`.");
      }
    }
  }
  auto folder = os::parent_folder(executable_path);
  // The install folder is swapped as a whole, so it can be neither missing nor the root.
  if (!folder || folder->empty() || folder->front() != '/' || *folder == "/") {
    return fail("Failed to determine updater package extract path.");
  }
  Updater updater;
  updater.m_config = std::move(config);
  updater.m_current = std::move(current);
  updater.m_executable = std::move(executable_path);
  updater.m_install_folder = std::move(*folder);
  return updater;
}

Result<std::optional<Release>> Updater::check() const {
  updater_detail::Target target;
  target.arch = updater_detail::machine_arch();
  std::string current = m_current.to_string();

  std::optional<Error> last_transport_failure;
  std::optional<Json> manifest;
  for (const auto& endpoint : m_config.endpoints) {
    auto address = updater_detail::substitute_placeholders(endpoint, current, target);
    auto url = VELUN_TRY(url::Url::parse(address));
    auto request = request_for(m_config, url.href(), "application/json");
    request.max_body = kMaxManifestBytes;
    auto response = updater_detail::http_get(request);
    if (!response) {
      last_transport_failure = std::move(response.error());
      continue;
    }
    if (response->head.status == 204) return std::nullopt;
    if (response->head.success()) {
      manifest = VELUN_TRY(parse_json(response->body));
      break;
    }
  }
  if (!manifest) {
    if (last_transport_failure) return fail(std::move(*last_transport_failure));
    return fail("Could not fetch a valid release JSON from the remote");
  }

  auto release = VELUN_TRY(updater_detail::parse_manifest(*manifest, target));
  auto release_version = VELUN_TRY(semver::parse(release.version));
  auto order = semver::total_order(release_version, m_current);
  bool offered = m_config.allow_downgrades ? order != 0 : order > 0;
  if (!offered) return std::nullopt;
  return release;
}

Result<std::string> Updater::download(
    const Release& release,
    const std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>& on_chunk,
    const std::function<void()>& on_finish) const {
  std::string archive;
  bool sized = false;
  std::optional<std::uint64_t> total;
  auto sink = [&](std::string_view chunk, const ResponseHead& head) {
    if (!sized) {
      sized = true;
      if (auto length = head.header("Content-Length")) {
        total = updater_detail::parse_content_length(*length);
      }
      // A size announced by the server is a hint only: never let it reserve absurd amounts.
      constexpr std::uint64_t kMaxReserve = std::uint64_t{1} << 30;
      if (total && *total <= kMaxReserve) make_room(archive, static_cast<std::size_t>(*total));
    }
    if (on_chunk) on_chunk(chunk.size(), total);
    make_room(archive, archive.size() + chunk.size());
    archive.append(chunk);
  };
  auto response = VELUN_TRY(updater_detail::http_get(
      request_for(m_config, release.download_url, "application/octet-stream"), sink));
  if (!response.head.success()) {
    auto phrase = updater_detail::reason_phrase(response.head.status);
    return fail("`Download request failed with status: " + std::to_string(response.head.status) +
                " " + std::string(phrase.value_or("<unknown status code>")) + "`");
  }
  if (on_finish) on_finish();
  return archive;
}

Result<void> Updater::verify(std::string_view archive, const Release& release) const {
  return verify_minisign(archive, release.signature, m_config.pubkey, release.version,
                         m_config.require_signed_version);
}

}  // namespace velun::fw
