#pragma once
// The secure-storage commands `secure_get`, `secure_set` and `secure_delete`:
// small secrets of the console (its session under "auth-session") kept in
// the system credential store, one item per key under one service name.
//
// Each command is stateless and does one store operation; nothing is cached.
// A store call blocks until the store answers (an unlock prompt included), so
// the dispatcher runs them in the storage lane, one at a time in the order the
// page sent them, never on the run time's workers. The store it passes may be
// made per call with `platform::make_credential_store()` or shared by all
// calls: the backends hold no state.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <orvane/result.hpp>

#include "platform/credential_store.hpp"

namespace orvane::storage {

// The service name of every item: the application's bundle identifier.
inline constexpr std::string_view kService = "com.orvane.console.desktop";

// Command failure texts: a prefix naming the failed step, then the store's
// description of the failure.
inline constexpr std::string_view kAccessPrefix = "Could not access the system keychain: ";
inline constexpr std::string_view kReadPrefix = "Could not read from the system keychain: ";
inline constexpr std::string_view kWritePrefix = "Could not write to the system keychain: ";
inline constexpr std::string_view kRemovePrefix = "Could not remove the keychain entry: ";
inline constexpr std::string_view kEmptyKeyText = "Attribute user is invalid: cannot be empty";
inline constexpr std::string_view kNotUtf8Text = "Data is not UTF-8 encoded";

// The text stored under `key`, or nullopt when nothing is.
Result<std::optional<std::string>> secure_get(platform::CredentialStore& store,
                                              const std::string& key);

// Stores `value` under `key`, replacing what was there.
Result<std::monostate> secure_set(platform::CredentialStore& store, const std::string& key,
                                  const std::string& value);

// Removes what is stored under `key`; succeeds when nothing was.
Result<std::monostate> secure_delete(platform::CredentialStore& store, const std::string& key);

// Whether `bytes` are well-formed UTF-8: shortest forms only, no surrogate
// code points, nothing above U+10FFFF.
bool is_utf8(std::string_view bytes);

}  // namespace orvane::storage
