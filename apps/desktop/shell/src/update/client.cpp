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

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool loopback(const url::Url& address) {
  const std::string host = address.hostname();
  if (address.host_type() == url::HostType::ipv4) return host.starts_with("127.");
  if (address.host_type() == url::HostType::ipv6) return host == "[::1]";
  return host == "localhost";
}

}  // namespace

std::optional<std::string> endpoint_refusal(const UpdateSettings& settings) {
  if (settings.endpoint.empty()) return std::nullopt;  // answered at each check
  const auto address = url::parse(settings.endpoint);
  if (address && address->scheme() == "https") return std::nullopt;
  if (address && address->scheme() == "http" && settings.allow_loopback_http && loopback(*address)) {
    return std::nullopt;
  }
  return std::string(kInsecureEndpoint);
}

UpdateClient::UpdateClient(UpdateSettings settings, platform::Installer& installer)
    : settings_(std::move(settings)), refusal_(endpoint_refusal(settings_)), installer_(installer) {
  if (refusal_) log::event(log::Level::Error, kLogTarget, *refusal_, {{"endpoint", settings_.endpoint}});
}

std::string UpdateClient::user_agent() const { return "orvane-updater/" + settings_.current_version; }

Result<nlohmann::json> UpdateClient::check(const RequestOptions& options) {
  // 1. The configured endpoint; it holds no placeholders.
  if (refusal_) return fail(*refusal_);
  if (settings_.endpoint.empty()) return fail(std::string(kNoEndpoints));

  // 2. GET with Accept, the User-Agent and the console's headers, within the time limit.
  const Headers given = options.headers.value_or(Headers{});
  auto headers = request_headers(given, "application/json");
  if (!headers) return fail(headers.error());
  const auto timeout = options.timeout.value_or(kDefaultTimeout);
  auto response = http_get({settings_.endpoint, *headers, user_agent(), timeout, kMaxManifestBytes,
                            "The update manifest is larger than " + std::to_string(kMaxManifestBytes) + " bytes."});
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
  const auto current = parse_version(strip_leading_v(settings_.current_version));
  if (!current) return fail("the installed version " + settings_.current_version + " is not a semantic version");
  if (!(*current < manifest->version)) return nlohmann::json(nullptr);

  // 7. The package for this target.
  std::vector<std::string_view> targets(settings_.targets.begin(), settings_.targets.end());
  auto package = choose_package(*manifest, targets);
  if (!package) return fail(package.error());

  // 8. The pending update, under a new rid.
  std::uint64_t rid = 0;
  {
    std::lock_guard lock(mutex_);
    rid = next_rid_++;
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

std::optional<UpdateClient::Pending> UpdateClient::pending(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  const auto it = pending_.find(rid);
  if (it == pending_.end()) return std::nullopt;
  return it->second;
}

Result<std::monostate> UpdateClient::download(std::uint64_t rid, const RequestOptions& options,
                                              const EventSink& events) {
  auto update = pending(rid);
  if (!update) return fail(std::string(kUnknownUpdate));

  // 1. GET the package with the check's headers and time limit unless new ones are given.
  auto headers = request_headers(options.headers.value_or(update->headers), "application/octet-stream");
  if (!headers) return fail(headers.error());
  if (!update->url.starts_with("https:")) {
    log::event(log::Level::Warn, kLogTarget, "the update package is not fetched over https", {{"url", update->url}});
  }
  DownloadEvents progress(events);
  auto response = http_get(
      {update->url, *headers, user_agent(), options.timeout.value_or(update->timeout), settings_.max_package_bytes,
       "The update package is larger than the limit of " + std::to_string(settings_.max_package_bytes) + " bytes."},
      [&progress](const ResponseHead& head, std::string_view chunk) {
        progress.chunk(head.content_length, chunk.size());
      });
  if (!response) return fail(response.error());
  // 2. A status outside 2xx.
  if (response->head.status < 200 || response->head.status > 299) {
    std::string status = std::to_string(response->head.status);
    if (!response->head.reason.empty()) status += " " + response->head.reason;
    return fail("Download request failed with status: " + status);
  }
  // 3. The whole package is in memory.
  progress.finished();

  // 4. The signature, then the version it was signed for.
  auto bytes = std::make_shared<const std::string>(std::move(response->body));
  auto signature = verify_package(settings_.public_key, update->signature, as_bytes(*bytes));
  if (!signature) return fail(signature.error());
  auto signed_for = minisign::check_signed_version(signature->trusted_comment, update->version);
  if (!signed_for) return fail(signed_for.error());

  std::lock_guard lock(mutex_);
  const auto it = pending_.find(rid);
  if (it == pending_.end()) return fail(std::string(kUnknownUpdate));
  it->second.verified = std::move(bytes);
  return std::monostate{};
}

Result<std::monostate> UpdateClient::install(std::uint64_t rid) {
  std::shared_ptr<const std::string> bytes;
  std::string signature;
  {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(rid);
    if (it == pending_.end()) return fail(std::string(kUnknownUpdate));
    if (!it->second.verified) return fail("This update has not been downloaded yet.");
    bytes = it->second.verified;
    signature = it->second.signature;
  }
  std::lock_guard one_at_a_time(install_mutex_);
  return installer_.install(as_bytes(*bytes), signature);
}

Result<std::monostate> UpdateClient::download_and_install(std::uint64_t rid, const RequestOptions& options,
                                                          const EventSink& events) {
  auto downloaded = download(rid, options, events);
  if (!downloaded) return downloaded;
  return install(rid);
}

void UpdateClient::release(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  pending_.erase(rid);
}

}  // namespace orvane::update
