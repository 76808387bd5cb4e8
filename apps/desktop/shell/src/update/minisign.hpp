#pragma once
// minisign public keys and signatures (https://jedisct1.github.io/minisign/),
// read from the texts of their files and checked with libsodium's Ed25519.
//
// Public key file:   "untrusted comment: ..." line, then base64(<"Ed"> <key id: 8> <public key: 32>)
// Signature file:    "untrusted comment: ..." line,
//                    base64(<"ED" or "Ed"> <key id: 8> <signature: 64>),
//                    "trusted comment: <text>" line,
//                    base64(<global signature: 64>)
// "ED" signs the BLAKE2b-512 hash of the file (pre-hashed), legacy "Ed" the
// file itself; the global signature covers <signature: 64> followed by the
// trusted comment's text.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <orvane/result.hpp>

#include "update/semver.hpp"

namespace orvane::update::minisign {

// The failure texts, as the minisign tools word them.
inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kUnsupportedAlgorithm = "This signature algorithm is not supported";

struct PublicKey {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard Base64 with padding (RFC 4648, section 4); nothing else may follow.
Result<std::string> base64_decode(std::string_view text);

// The text of a public-key file; a lone key line is accepted too.
Result<PublicKey> read_public_key(std::string_view text);

// The text of a signature file.
Result<Signature> read_signature(std::string_view text);

// Whether a signature signs the file's BLAKE2b-512 hash ("ED") rather than the
// file itself (legacy "Ed").
bool is_prehashed(const Signature& signature);

// Checks the signature and its trusted comment. `signed_data` is what the
// signature covers: the file's BLAKE2b-512 hash for a pre-hashed signature,
// the whole file for a legacy one.
Result<std::monostate> verify(const PublicKey& key, const Signature& signature,
                              std::span<const std::uint8_t> signed_data);

inline constexpr std::string_view kNoSignedVersion =
    "The update's signature does not name the version it was made for, so it cannot be installed.";

// The release check of the trusted comment: its first tab-separated field that
// begins with "version:" must name the announced version, and that version
// must be newer than the installed one. A comment without such a field fails.
Result<std::monostate> check_signed_version(std::string_view trusted_comment, const Version& announced,
                                            const Version& installed);

}  // namespace orvane::update::minisign
