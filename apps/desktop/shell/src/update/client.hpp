#pragma once
// The update client: asks the feed whether a newer release exists, keeps the
// offered update under a `rid`, downloads it with progress events into an
// anonymous file, checks its minisign signature and the version it was signed
// for, and has the installer put it in place.
//
// Every operation blocks (HTTP, unpacking, the privilege prompt) and is run on
// the run time's blocking pool by the update service.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <orvane/result.hpp>

#include "platform/installer.hpp"
#include "update/download_events.hpp"
#include "update/http_client.hpp"
#include "update/package_file.hpp"
#include "update/semver.hpp"

namespace orvane::update {

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoReleaseJson = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kUnknownUpdate =
    "This update is no longer available; check for updates again.";
// The manifest is small; a larger answer is not read.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

struct UpdateSettings {
  std::string endpoint;         // empty: no endpoints
  std::string public_key;       // Base64 of a minisign public-key file
  std::string current_version;  // the installed version
  bool allow_loopback_http = false;  // the local profile: http to this machine only
  std::vector<std::string> targets;  // target keys, in order of preference
  std::uint64_t max_package_bytes = kMaxPackageBytes;
};

struct RequestOptions {
  // The check: the whole request. The download: the connection, and any
  // stretch without a byte arriving (a download that keeps arriving has no
  // limit).
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<Headers> headers;
};

// The refusal of a configured endpoint, checked when the service starts:
// https only, except http to a loopback address when `allow_loopback_http`.
std::optional<std::string> endpoint_refusal(const UpdateSettings& settings);

class UpdateClient {
 public:
  UpdateClient(UpdateSettings settings, platform::Installer& installer);

  // The update record, or null when no newer release is offered.
  Result<nlohmann::json> check(const RequestOptions& options);

  // Downloads the pending update (sending the download events) and verifies it.
  Result<std::monostate> download(std::uint64_t rid, const RequestOptions& options, const EventSink& events);
  // Installs a pending update that has been downloaded.
  Result<std::monostate> install(std::uint64_t rid);
  Result<std::monostate> download_and_install(std::uint64_t rid, const RequestOptions& options,
                                              const EventSink& events);

  // Forgets a pending update.
  void release(std::uint64_t rid);

  std::string user_agent() const;

 private:
  struct Pending {
    Version version;
    std::string url;
    std::string signature;
    Headers headers;
    std::chrono::milliseconds timeout;
    std::shared_ptr<const PackageFile> verified;  // the package, once downloaded and verified
  };

  std::optional<Pending> pending(std::uint64_t rid);
  Result<Version> installed_version() const;

  UpdateSettings settings_;
  std::optional<std::string> refusal_;
  platform::Installer& installer_;
  std::mutex mutex_;
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t next_rid_ = 1;
  std::mutex install_mutex_;  // one installation at a time
};

}  // namespace orvane::update
