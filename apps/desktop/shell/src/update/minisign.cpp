/*
 * Reads minisign public keys and signature files, checks a signature with libsodium's Ed25519
 * functions, and compares the signed version with the announced and installed ones. The readers
 * split the text into lines and decode the Base64 ones into fixed-size fields, which `verify` then
 * uses. The signed version comes from the trusted comment, which is covered by the global
 * signature; `check_signed_version` does not verify it, so its answer means something only after
 * `verify` has succeeded on the same signature.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvane::update::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::array<std::uint8_t, 2> kLegacy{'E', 'd'};
constexpr std::array<std::uint8_t, 2> kPrehashed{'E', 'D'};

// The non-empty lines of a file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Decodes a line that must hold exactly `out.size()` bytes.
template <std::size_t N>
bool decode_exact(std::string_view line, std::array<std::uint8_t, N>& out) {
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != N) return false;
  std::memcpy(out.data(), bytes->data(), N);
  return true;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  // Repeated calls are fine: libsodium answers 1 when it is already initialised, and only a
  // negative value is a failure.
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  // Room for three bytes per four characters, plus three for an incomplete last group: 56
  // characters give a buffer of 45 for the 42 bytes of a key line. `length` then cuts it to the
  // decoded size.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // When given an end pointer, libsodium stops at the first character it cannot decode and still
  // reports success, so the end must be compared with the end of the text to refuse trailing
  // characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("invalid Base64");
  }
  out.resize(length);
  return out;
}

Result<PublicKey> read_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  // An untrusted comment line, then the key line; or the key line alone.
  std::string_view key_line;
  if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) key_line = lines[1];
  else if (lines.size() == 1) key_line = lines[0];
  else return fail(std::string(kInvalidEncoding));

  // 2 bytes of algorithm, 8 of key id and 32 of key make 42, copied from offsets 0, 2 and 10.
  std::array<std::uint8_t, 42> bytes{};
  if (!decode_exact(key_line, bytes)) return fail(std::string(kInvalidEncoding));
  PublicKey key;
  std::copy_n(bytes.begin(), 2, key.algorithm.begin());
  std::copy_n(bytes.begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes.begin() + 10, 32, key.key.begin());
  // Keys are Ed25519 keys; the two signature kinds differ only in what they sign.
  if (key.algorithm != kLegacy) return fail(std::string(kUnexpectedAlgorithm));
  return key;
}

Result<Signature> read_signature(std::string_view text) {
  const auto lines = lines_of(text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature, in that order.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return fail(std::string(kInvalidEncoding));
  }
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74. The global signature line has
  // no such header and must decode to exactly the size of its field.
  std::array<std::uint8_t, 74> bytes{};
  Signature signature;
  if (!decode_exact(lines[1], bytes) || !decode_exact(lines[3], signature.global_signature)) {
    return fail(std::string(kInvalidEncoding));
  }
  std::copy_n(bytes.begin(), 2, signature.algorithm.begin());
  std::copy_n(bytes.begin() + 2, 8, signature.key_id.begin());
  std::copy_n(bytes.begin() + 10, 64, signature.signature.begin());
  // The prefix is cut off because the global signature covers only the text behind it.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  return signature;
}

// Tells the caller what to pass to `verify`, which does no hashing itself: the BLAKE2b-512 hash
// when this is true, the file's own bytes otherwise.
bool is_prehashed(const Signature& signature) { return signature.algorithm == kPrehashed; }

Result<std::monostate> verify(const PublicKey& key, const Signature& signature,
                              std::span<const std::uint8_t> signed_data) {
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  // 1. The signature algorithm: "ED" signs the BLAKE2b-512 hash of the file, "Ed" the file.
  if (signature.algorithm != kPrehashed && signature.algorithm != kLegacy) {
    return fail(std::string(kUnsupportedAlgorithm));
  }
  // 2. The key id must be the public key's.
  if (signature.key_id != key.key_id) return fail(std::string(kDifferentKey));
  // 3. The signature over the file (or its hash).
  if (crypto_sign_verify_detached(signature.signature.data(), signed_data.data(), signed_data.size(),
                                  key.key.data()) != 0) {
    return fail(std::string(kVerificationFailed));
  }
  // 4. The global signature over <signature> <trusted comment>.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
      0) {
    return fail(std::string(kVerificationFailed));
  }
  return std::monostate{};
}

Result<std::monostate> check_signed_version(std::string_view trusted_comment, const Version& announced,
                                            const Version& installed) {
  std::string_view rest = trusted_comment;
  while (true) {
    // Fields are separated by tabs. Without a further tab, `substr` takes the whole rest, so the
    // last field is examined before the search gives up.
    const std::size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.starts_with("version:")) {
      // The first version field names the release; it is compared as a
      // semantic version when it is one, as exact text otherwise.
      const std::string_view signed_text = strip_leading_v(field.substr(8));
      const auto signed_version = parse_version(signed_text);
      const bool same = signed_version ? *signed_version == announced : signed_text == announced.text();
      if (!same) {
        return fail("The update was signed for version " + std::string(signed_text) +
                    " but the update endpoint announced version " + announced.text() +
                    ". The endpoint response may have been tampered with to force installing a different release.");
      }
      // An equal version is refused as well: with 1.4.0 signed and announced, an installed 1.3.9
      // passes, while 1.4.0 or 1.5.0 fails.
      if (!(installed < announced)) {
        return fail("The update was signed for version " + announced.text() +
                    ", which is not newer than the installed version " + installed.text() + ".");
      }
      return std::monostate{};
    }
    if (tab == std::string_view::npos) return fail(std::string(kNoSignedVersion));
    rest.remove_prefix(tab + 1);
  }
}

}  // namespace orvane::update::minisign
