#pragma once
// The check of a Class username and password against the one account the
// local service knows. It does the same work whether or not the username is
// known, so its answer time does not tell which usernames exist.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::service {

struct ClassAccount {
  std::optional<std::string> username;
  std::optional<std::string> password_hash;
};

using PasswordVerifier = std::function<bool(std::string_view hash, std::string_view password)>;

// True when both match. The password is verified exactly once, also for an
// unknown username: against the account's hash (the outcome then counts for
// nothing), or against a dummy hash of the same cost when no account is set.
bool class_credentials_match(const ClassAccount& account, std::string_view username, std::string_view password,
                             const PasswordVerifier& verify);
bool class_credentials_match(const ClassAccount& account, std::string_view username, std::string_view password);

// A hash of a random password with the cost of every stored hash, made once.
const std::string& dummy_password_hash();

}  // namespace orvane::service
