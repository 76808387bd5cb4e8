#pragma once
// The checks of a downloaded package, from the two Base64 texts the
// configuration and the manifest carry, and the one step that both installers
// (the app's and the privileged helper) take before anything is swapped in:
// verify the package against the key and the announced version, then unpack
// it into a staging folder.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <orvane/result.hpp>

#include "update/minisign.hpp"
#include "update/package_file.hpp"
#include "update/semver.hpp"

namespace orvane::update {

inline constexpr std::string_view kSignatureNotDecoded =
    "The update signature could not be decoded. It must be a valid Base64 string holding the contents of the "
    "signature file made when the release was built.";
inline constexpr std::string_view kNoPublicKey = "The updater has no public key to check updates with.";

// What a package is checked against.
struct Release {
  std::string_view public_key;  // Base64 of a minisign public-key file
  std::string_view signature;   // Base64 of the package's minisign signature file
  Version announced;            // the version the feed announced
  Version installed;            // the version installed now
};

// 1. The configured key: Base64 of a minisign public-key file.
// 2. The package's signature: Base64 of a minisign signature file.
// 3. The package against both (its hash for a pre-hashed signature, the file
//    read back for a legacy one).
// 4. The trusted comment names the announced version, newer than the installed one.
Result<std::monostate> verify_package(const Release& release, const PackageFile& package);

// verify_package, then the package unpacked into the folder `staging` (a
// directory descriptor), the app folder found in it (the folder that holds
// `executable_name`) and every link in it resolved. Answers the app folder's
// path inside `staging`.
Result<std::string> stage_package(const Release& release, const PackageFile& package, int staging,
                                  std::string_view executable_name);

}  // namespace orvane::update
