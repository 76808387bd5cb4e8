#pragma once
// Semantic versions (https://semver.org, 2.0.0): parsing and precedence.
//
// Precedence follows the standard's section 11 step by step. One addition: when
// two versions have equal precedence, their build metadata decides, and a
// version with build metadata ranks above the same version without it (so
// 0.2.7+2 is newer than 0.2.7). Numeric identifiers are kept as digit strings,
// so numbers of any length compare correctly.
#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/result.hpp>

namespace orvane::update {

struct Version {
  std::string major;
  std::string minor;
  std::string patch;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // dot-separated identifiers

  // The version as text: major.minor.patch[-pre][+build].
  std::string text() const;
};

// Parses a version of the standard's grammar. A leading "v" is not part of it;
// callers that accept one strip it first (see strip_leading_v).
Result<Version> parse_version(std::string_view text);

// The text without one leading letter "v".
std::string_view strip_leading_v(std::string_view text);

// Precedence, with build metadata as the last tie-break (see above).
std::strong_ordering compare(const Version& a, const Version& b);

inline bool operator<(const Version& a, const Version& b) { return compare(a, b) < 0; }
inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }

}  // namespace orvane::update
