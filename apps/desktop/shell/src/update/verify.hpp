#pragma once
// The signature check of a downloaded package, from the two Base64 texts the
// configuration and the manifest carry.
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include <orvane/result.hpp>

#include "update/minisign.hpp"

namespace orvane::update {

inline constexpr std::string_view kSignatureNotDecoded =
    "The update signature could not be decoded. It must be a valid Base64 string holding the contents of the "
    "signature file made when the release was built.";
inline constexpr std::string_view kNoPublicKey = "The updater has no public key to check updates with.";

// 1. The configured key: Base64 of a minisign public-key file.
// 2. The package's signature: Base64 of a minisign signature file.
// 3. The package bytes against both. Answers the signature, whose trusted
//    comment the caller checks further.
Result<minisign::Signature> verify_package(std::string_view public_key_base64, std::string_view signature_base64,
                                           std::span<const std::uint8_t> package);

}  // namespace orvane::update
