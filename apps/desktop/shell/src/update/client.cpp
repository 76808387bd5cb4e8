/*
 * Takes an update through check, download and install, tied together by the rid that a check hands
 * out. A check records an offer in the pending map when the manifest's version is newer than the
 * installed one; a download fills a package file, verifies it and attaches it to that entry; an
 * install goes ahead only if the entry has such a package. The mutex guarding the map is not held
 * during a request or an installation. The later steps therefore work on a copy of the entry, and
 * a download looks the entry up again before storing its result.
 */
#include "update/client.hpp"

#include <cctype>

#include <orvane/log.hpp>
#include <orvane/url.hpp>

#include "update/manifest.hpp"
#include "update/verify.hpp"

namespace orvane::update {
namespace {

constexpr std::string_view kLogTarget = "orvane_updater";
constexpr std::chrono::milliseconds kDefaultTimeout{30000};

// Header names match without regard to case, so a caller's "accept" counts as "Accept". The casts
// matter because std::tolower is undefined for negative char values.
bool named(const Headers& headers, std::string_view wanted) {
  for (const auto& [name, value] : headers) {
    if (name.size() != wanted.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) == std::tolower(static_cast<unsigned char>(wanted[i]));
    }
    if (same) return true;
  }
  return false;
}

// The console's headers, checked, with the default Accept added unless given.
Result<Headers> request_headers(const Headers& given, std::string_view accept) {
  for (const auto& [name, value] : given) {
    if (!valid_header(name, value)) return fail("invalid request header `" + name + "`");
  }
  Headers headers = given;
  if (!named(headers, "accept")) headers.emplace_back("Accept", std::string(accept));
  return headers;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// An address that does not parse passes neither test and ends in the same refusal as plain http to
// another machine.
std::optional<std::string> endpoint_refusal(const UpdateSettings& settings) {
  if (settings.endpoint.empty()) return std::nullopt;  // answered at each check
  const auto address = url::parse(settings.endpoint);
  if (address && address->scheme() == "https") return std::nullopt;
  if (address && address->scheme() == "http" && settings.allow_loopback_http && is_loopback(settings.endpoint)) {
    return std::nullopt;
  }
  return std::string(kInsecureEndpoint);
}

// The refusal is worked out from settings_, not from the moved-from parameter, which relies on
// settings_ being declared before refusal_. The installer is kept by reference and must outlive
// the client.
UpdateClient::UpdateClient(UpdateSettings settings, platform::Installer& installer)
    : settings_(std::move(settings)), refusal_(endpoint_refusal(settings_)), installer_(installer) {
  if (refusal_) log::event(log::Level::Error, kLogTarget, *refusal_, {{"endpoint", settings_.endpoint}});
}

std::string UpdateClient::user_agent() const { return "orvane-updater/" + settings_.current_version; }

Result<Version> UpdateClient::installed_version() const {
  auto version = parse_version(strip_leading_v(settings_.current_version));
  if (!version) return fail("the installed version " + settings_.current_version + " is not a semantic version");
  return version;
}

Result<nlohmann::json> UpdateClient::check(const RequestOptions& options) {
  // 1. The configured endpoint; it holds no placeholders.
  if (refusal_) return fail(*refusal_);
  // An empty endpoint is not a refusal at construction, so it needs its own answer here.
  if (settings_.endpoint.empty()) return fail(std::string(kNoEndpoints));

  // 2. GET with Accept, the User-Agent and the console's headers, within the time limit.
  const Headers given = options.headers.value_or(Headers{});
  auto headers = request_headers(given, "application/json");
  if (!headers) return fail(headers.error());
  const auto timeout = options.timeout.value_or(kDefaultTimeout);
  auto response = http_get({.url = settings_.endpoint,
                            .headers = *headers,
                            .user_agent = user_agent(),
                            .timeout = timeout,
                            .limit = TimeLimit::whole,
                            .max_body = kMaxManifestBytes,
                            .too_large_text = "The update manifest is larger than " +
                                              std::to_string(kMaxManifestBytes) + " bytes.",
                            .allow_loopback_http = settings_.allow_loopback_http});
  if (!response) return fail(response.error());

  // 3. 204: no update.
  if (response->head.status == 204) return nlohmann::json(nullptr);
  // 5. Any other status outside 2xx.
  if (response->head.status < 200 || response->head.status > 299) {
    log::event(log::Level::Error, kLogTarget, "the update endpoint did not answer with a release",
               {{"status", std::to_string(response->head.status)}});
    return fail(std::string(kNoReleaseJson));
  }
  // 4. The manifest.
  auto manifest = read_manifest(response->body);
  if (!manifest) return fail(manifest.error());

  // 6. Only a strictly greater version is an update.
  const auto current = installed_version();
  if (!current) return fail(current.error());
  // An equal or older release is no update: with 1.4.0 installed, an offer of 1.4.0 or 1.3.9 gives
  // null, the same answer as a 204.
  if (!(*current < manifest->version)) return nlohmann::json(nullptr);

  // 7. The package for this target.
  std::vector<std::string_view> targets(settings_.targets.begin(), settings_.targets.end());
  auto package = choose_package(*manifest, targets);
  if (!package) return fail(package.error());

  // 8. The pending update, under a new rid.
  std::uint64_t rid = 0;
  {
    // Locked only now, after the request, so a slow endpoint does not hold up other calls that
    // need the map.
    std::lock_guard lock(mutex_);
    rid = next_rid_++;
    // Keeps the caller's headers as given, not the list sent above. That list has an Accept for
    // JSON, and its presence would stop the download from adding its own for a binary package. The
    // null pointer marks the package as not yet downloaded.
    pending_[rid] = Pending{manifest->version, package->url, package->signature, given, timeout, nullptr};
  }
  return nlohmann::json{
      {"rid", rid},
      {"currentVersion", settings_.current_version},
      {"version", manifest->version.text()},
      {"date", manifest->pub_date ? nlohmann::json(*manifest->pub_date) : nlohmann::json(nullptr)},
      {"body", manifest->notes ? nlohmann::json(*manifest->notes) : nlohmann::json(nullptr)},
      {"rawJson", manifest->raw},
  };
}

// Returns a copy, so the caller can go on without the lock even if the entry is released
// meanwhile. The copied shared pointer also keeps a verified package alive.
std::optional<UpdateClient::Pending> UpdateClient::pending(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  const auto it = pending_.find(rid);
  if (it == pending_.end()) return std::nullopt;
  return it->second;
}

// New headers replace the check's headers as a whole; the two lists are not merged. A failure at
// any step leaves the pending entry as it was, so the same rid can be tried again.
Result<std::monostate> UpdateClient::download(std::uint64_t rid, const RequestOptions& options,
                                              const EventSink& events) {
  auto update = pending(rid);
  if (!update) return fail(std::string(kUnknownUpdate));
  auto installed = installed_version();
  if (!installed) return fail(installed.error());

  // 1. GET the package with the check's headers and time limit unless new ones are given.
  auto headers = request_headers(options.headers.value_or(update->headers), "application/octet-stream");
  if (!headers) return fail(headers.error());
  if (!update->url.starts_with("https:")) {
    log::event(log::Level::Warn, kLogTarget, "the update package is not fetched over https", {{"url", update->url}});
  }
  auto file = installer_.package_file();
  if (!file) return fail(file.error());
  auto package = std::make_shared<PackageFile>(std::move(*file));
  DownloadEvents progress(events);
  auto response = http_get(
      {.url = update->url,
       .headers = *headers,
       .user_agent = user_agent(),
       .timeout = options.timeout.value_or(update->timeout),
       .limit = TimeLimit::idle,
       .max_body = static_cast<std::size_t>(settings_.max_package_bytes),
       .too_large_text =
           "The update package is larger than the limit of " + std::to_string(settings_.max_package_bytes) + " bytes.",
       .allow_loopback_http = settings_.allow_loopback_http},
      [&progress, &package](const ResponseHead& head, std::string_view chunk) {
        // Progress is reported before the bytes are appended, so an event says that a chunk
        // arrived, not that it was stored. The result of the append goes back to the HTTP client.
        progress.chunk(head.content_length, chunk.size());
        return package->append(as_bytes(chunk));
      });
  if (!response) return fail(response.error());
  // 2. A status outside 2xx.
  if (response->head.status < 200 || response->head.status > 299) {
    std::string status = std::to_string(response->head.status);
    if (!response->head.reason.empty()) status += " " + response->head.reason;
    return fail("Download request failed with status: " + status);
  }
  // 3. The whole package is in its file.
  package->finish();
  // Sent before the signature is checked, so a listener can see Finished and the call can still
  // fail.
  progress.finished();

  // 4. The signature, then the version it was signed for.
  auto verified = verify_package({settings_.public_key, update->signature, update->version, *installed}, *package);
  // On failure the package never reaches the pending entry, so install cannot pick it up.
  if (!verified) return fail(verified.error());

  std::lock_guard lock(mutex_);
  // The entry may have been released during the download. Looking it up with find, rather than
  // indexing the map, avoids bringing a released rid back as an empty entry.
  const auto it = pending_.find(rid);
  if (it == pending_.end()) return fail(std::string(kUnknownUpdate));
  it->second.verified = std::move(package);
  return std::monostate{};
}

Result<std::monostate> UpdateClient::install(std::uint64_t rid) {
  auto update = pending(rid);
  if (!update) return fail(std::string(kUnknownUpdate));
  if (!update->verified) return fail("This update has not been downloaded yet.");
  auto installed = installed_version();
  if (!installed) return fail(installed.error());
  const PackageFile& package = *update->verified;
  const Release release{settings_.public_key, update->signature, update->version, *installed};
  const std::string version = update->version.text();

  // A separate mutex from the map's, so checks and releases need not wait for a running
  // installation. The entry was copied before this wait, so releasing the rid in the meantime does
  // not cancel the install.
  std::lock_guard one_at_a_time(install_mutex_);
  return installer_.install(
      [&](int staging, std::string_view executable_name) {
        return stage_package(release, package, staging, executable_name);
      },
      {package.fd(), update->signature, version});
}

Result<std::monostate> UpdateClient::download_and_install(std::uint64_t rid, const RequestOptions& options,
                                                          const EventSink& events) {
  // No lock spans the two steps: a release between them makes install answer that the update is
  // unknown.
  auto downloaded = download(rid, options, events);
  if (!downloaded) return downloaded;
  return install(rid);
}

// Drops only the map's hold on the package; an install under way has its own. An unknown rid is
// ignored.
void UpdateClient::release(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  pending_.erase(rid);
}

}  // namespace orvane::update
