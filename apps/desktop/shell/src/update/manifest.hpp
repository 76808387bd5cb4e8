#pragma once
// The update manifest the feed endpoint answers with, and the choice of the
// package for this build's target.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <orvane/result.hpp>

#include "update/semver.hpp"

namespace orvane::update {

// Longest `version` text accepted; anything longer is no release number.
inline constexpr std::size_t kMaxVersionLength = 256;

struct PackageEntry {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

struct Manifest {
  Version version;                      // without the leading v
  std::optional<std::string> notes;     // passed on as `body`
  std::optional<std::string> pub_date;  // RFC 3339, passed on as `date`
  // The target entries the manifest offers, or none for the flat form.
  std::optional<std::map<std::string, PackageEntry, std::less<>>> platforms;
  PackageEntry flat;                    // top-level `url` and `signature`
  nlohmann::json raw;                   // the whole object as received
};

struct Package {
  std::string url;
  std::string signature;
};

// Reads the manifest from the response body. Fails with the reader's message:
// a body that is not JSON, a member of the wrong type, a missing `version`,
// `url` or `signature`, a bad `pub_date` ("invalid value for `pub_date`: ...").
Result<Manifest> read_manifest(std::string_view body);

// The package for this build: the flat `url` and `signature` when there is no
// `platforms` object, else the first of `targets` whose entry has both.
Result<Package> choose_package(const Manifest& manifest, std::span<const std::string_view> targets);

// RFC 3339 section 5.6 `date-time`, with the calendar's day counts; answers the
// text with "T" and "Z" upper-cased.
Result<std::string> read_rfc3339(std::string_view text);

}  // namespace orvane::update
