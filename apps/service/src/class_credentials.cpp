/*
 * Matches a login against one account by always paying for one password verification and joining
 * its outcome with the username comparison only at the end.
 */
#include "class_credentials.hpp"

#include <sodium.h>

#include "crypto.hpp"

namespace orvane::service {
namespace {

// Compares without stopping at the first difference.
bool same_text(std::string_view a, std::string_view b) {
  // sodium_memcmp reads the same number of bytes from both sides, so the sizes must be equal
  // first.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

const std::string& dummy_password_hash() {
  static const std::string hash = [] {
    auto made = hash_password(random_token(24));
    return made ? *made : std::string();
  }();
  return hash;
}

bool class_credentials_match(const ClassAccount& account, std::string_view username, std::string_view password,
                             const PasswordVerifier& verify) {
  const bool known_user = account.username && same_text(*account.username, username);
  const std::string& hash = account.password_hash ? *account.password_hash : dummy_password_hash();
  // Kept out of the && chain below, where an unknown username would short-circuit past the slow
  // verification.
  const bool verified = verify(hash, password);
  return known_user && account.password_hash && verified;
}

bool class_credentials_match(const ClassAccount& account, std::string_view username, std::string_view password) {
  return class_credentials_match(account, username, password, verify_password);
}

}  // namespace orvane::service
