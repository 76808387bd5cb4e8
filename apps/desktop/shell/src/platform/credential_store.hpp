#pragma once
// The credential store: the system's store for small secrets, addressed by a
// service name and an account name. One backend per platform implements it
// (Linux: the Secret Service, through libsecret); the secure-storage
// commands use only this interface.
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

// Why the store failed. `Unavailable` covers a store that cannot be reached or
// used at all (no Secret Service, no default collection, locked, unlock
// refused); every other failure is `Failure`. `message` is the system's own
// description; when it has none, "error code N".
struct StoreError {
  enum class Kind { Unavailable, Failure };
  Kind kind;
  std::string message;
};

inline constexpr std::string_view kUnavailableText = "Couldn't access platform secure storage: ";
inline constexpr std::string_view kFailureText = "Platform secure storage failure: ";

// The description the commands put after their own prefix.
inline std::string describe(const StoreError& error) {
  std::string text(error.kind == StoreError::Kind::Unavailable ? kUnavailableText : kFailureText);
  return text + error.message;
}

// A stored secret exactly as the store holds it. It is not checked for
// UTF-8 here: data written by other programs may be anything.
using SecretBytes = std::vector<unsigned char>;

template <class T>
using StoreResult = std::expected<T, StoreError>;

// Every call blocks the calling thread until the store answers, including
// while the system asks the user to unlock the store; call it from a thread
// that may wait (the storage lane), never from the event loop or a run-time
// worker. Implementations hold no state of their own, so one store may be
// shared by all threads or made afresh for each call.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret of the item (service, account), or nullopt when there is none.
  virtual StoreResult<std::optional<SecretBytes>> read(std::string_view service,
                                                       std::string_view account) = 0;

  // Leaves exactly one item (service, account), holding `secret`. Either the
  // whole new secret is stored or the old item stays as it was.
  virtual StoreResult<void> write(std::string_view service, std::string_view account,
                                  std::span<const unsigned char> secret) = 0;

  // Removes every item (service, account); succeeds when there was none.
  virtual StoreResult<void> remove(std::string_view service, std::string_view account) = 0;
};

// The backend of the platform the shell was built for.
std::unique_ptr<CredentialStore> make_credential_store();

}  // namespace orvane::platform
