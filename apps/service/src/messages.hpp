#pragma once
// User-facing texts of the service's failures. The console recognises some of them by
// their wording (sign-in, step-up, invite-only, Class expiry and grant reconnect).

namespace orvane::service::text {

inline constexpr const char* kUnauthorized = "Unauthorized";
inline constexpr const char* kStepUp =
    "Recent sign-in is required for this action. Sign in again to continue.";
inline constexpr const char* kInviteOnly =
    "This Orvane account is invite-only and is not approved for this app yet. "
    "Request access from Orvane support.";
inline constexpr const char* kInvalidCode = "Sign-in code was invalid or expired.";
inline constexpr const char* kBadJson = "Request body must be a JSON object.";
inline constexpr const char* kClassNotConnected = "Class is not connected. Connect Class first.";
inline constexpr const char* kClassSessionExpired =
    "Class session expired; reconnect Class to continue.";
inline constexpr const char* kClassPasswordSessionExpired =
    "Class password session expired. Reconnect with username and password.";
inline constexpr const char* kGrantReconnect =
    "The Class OAuth grant must be reconnected for this business.";
inline constexpr const char* kCredentialsRequired = "Class username and password are required.";
inline constexpr const char* kCredentialsWrong = "Class username or password is incorrect.";
inline constexpr const char* kBusinessUnknown =
    "This business is not available in your Class connection.";
inline constexpr const char* kContextMismatch = "Entity is inaccessible in the selected business";
inline constexpr const char* kNoFundAccess =
    "Your Class access for this business does not include funds.";
inline constexpr const char* kReadOnly = "Your Class access to this entity is read only.";
inline constexpr const char* kFundNotFound = "Entity not found in this business.";
inline constexpr const char* kFieldsNotObject = "fields must be a JSON object.";
inline constexpr const char* kServerError = "Something went wrong on the Orvane service.";
inline constexpr const char* kStopping = "The Orvane service is stopping.";

}  // namespace orvane::service::text
