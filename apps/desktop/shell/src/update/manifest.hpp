#pragma once
// The update manifest the feed endpoint answers with, and the choice of the
// package for this build's target.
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

// An answer that is no JSON object at all; the reader's own text goes to the log.
inline constexpr std::string_view kManifestUnreadable = "The update information could not be read.";

struct PackageEntry {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

struct Manifest {
  Version version;                      // without the leading v
  std::optional<std::string> notes;     // passed on as `body`
  std::optional<std::string> pub_date;  // RFC 3339, passed on as `date`
  // The `platforms` object as received, or none for the flat form. Only the
  // entry this build uses is read (choose_package); others may hold anything.
  std::optional<nlohmann::json> platforms;
  PackageEntry flat;                    // top-level `url` and `signature`
  nlohmann::json raw;                   // the whole object as received
};

struct Package {
  std::string url;
  std::string signature;
};

// Reads the manifest from the response body. Fails with kManifestUnreadable
// for a body that is not a JSON object, else with the reader's message: a
// member of the wrong type, a missing `version`, `url` or `signature`, a bad
// `pub_date` ("invalid value for `pub_date`: ...").
Result<Manifest> read_manifest(std::string_view body);

// The package for this build: the flat `url` and `signature` when there is no
// `platforms` object, else the first of `targets` whose entry has both. An
// entry of one of `targets` that is not well formed fails with the reader's
// message; entries of other targets are never looked at.
Result<Package> choose_package(const Manifest& manifest, std::span<const std::string_view> targets);

// RFC 3339 section 5.6 `date-time`, with the calendar's day counts; answers the
// text with "T" and "Z" upper-cased.
Result<std::string> read_rfc3339(std::string_view text);

}  // namespace orvane::update
