/*
 * Wraps libsodium for the service's tokens, digests, code challenges and password hashes.
 * crypto_init must succeed before the rest is used. Tokens and challenges share one unpadded
 * URL-safe base64 encoder.
 */
#include "crypto.hpp"

#include <sodium.h>

#include <vector>

namespace orvane::service {

Result<void> crypto_init() {
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  return {};
}

std::string base64url(std::string_view data) {
  // The capacity includes the terminating NUL, which the resize below cuts off: 3 bytes need a
  // buffer of 5 and give 4 characters.
  const std::size_t cap =
      sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  std::string out(cap, '\0');
  sodium_bin2base64(out.data(), cap, reinterpret_cast<const unsigned char*>(data.data()),
                    data.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  auto out = base64url(raw);
  // Wipes the raw bytes, from which the token could be rebuilt.
  sodium_memzero(raw.data(), raw.size());
  return out;
}

static std::string sha256_raw(std::string_view data) {
  std::string digest(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return digest;
}

std::string sha256_hex(std::string_view data) {
  const auto digest = sha256_raw(data);
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                 digest.size());
  // Drops the NUL that sodium_bin2hex writes: 32 digest bytes fill 65 characters, and 64 remain.
  hex.pop_back();
  return hex;
}

bool is_valid_code_verifier(std::string_view v) {
  if (v.size() < 43 || v.size() > 128) return false;
  for (unsigned char c : v) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

bool verify_s256(std::string_view verifier, std::string_view challenge) {
  if (!is_valid_code_verifier(verifier)) return false;
  const auto expected = base64url(sha256_raw(verifier));
  // A 32-byte digest encodes to 43 characters, so any other length, padding included, is refused
  // before the constant-time compare.
  if (expected.size() != challenge.size()) return false;
  return sodium_memcmp(expected.data(), challenge.data(), expected.size()) == 0;
}

Result<std::string> hash_password(std::string_view password) {
  std::vector<char> out(crypto_pwhash_STRBYTES);
  if (crypto_pwhash_str(out.data(), password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return fail("password hashing ran out of memory");
  // The text ends at the first NUL of the buffer. It carries the salt and cost settings, so
  // verify_password needs nothing else stored.
  return std::string(out.data());
}

bool verify_password(std::string_view hash, std::string_view password) {
  // libsodium expects a NUL-terminated hash, which a string_view does not promise.
  const std::string h(hash);
  return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

}  // namespace orvane::service
