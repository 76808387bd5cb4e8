#pragma once
// Random identifiers, hashing and the PKCE S256 check (RFC 7636).
#include <cstdint>
#include <string>
#include <string_view>

#include <orvane/result.hpp>

namespace orvane::service {

// Must run once before any other function here.
Result<void> crypto_init();

// Unpadded base64url (RFC 4648 section 5) of `bytes` random bytes.
std::string random_token(std::size_t bytes = 32);

std::string base64url(std::string_view data);

// Lower-case hex SHA-256; what the database keeps instead of codes and tokens.
std::string sha256_hex(std::string_view data);

// RFC 7636 section 4.1: 43 to 128 characters of [A-Z a-z 0-9 - . _ ~].
bool is_valid_code_verifier(std::string_view verifier);

// RFC 7636 section 4.6 with S256: BASE64URL(SHA256(ASCII(verifier))) == challenge,
// compared in constant time.
bool verify_s256(std::string_view verifier, std::string_view challenge);

// Password hashing for built-in credentials kept as settings (Argon2id).
Result<std::string> hash_password(std::string_view password);
bool verify_password(std::string_view hash, std::string_view password);

}  // namespace orvane::service
