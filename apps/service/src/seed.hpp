#pragma once
// Demo data: a demo user, a Class account with six businesses and their funds.
#include <cstdint>
#include <string>

#include <orvane/result.hpp>

#include "store.hpp"

namespace orvane::service {

inline constexpr const char* kDemoEmail = "demo@orvane.test";
inline constexpr const char* kDemoScaleBusiness = "DEL04";  // 5,000 funds
inline constexpr int kDemoScaleFunds = 5000;

// Setting keys shared with the API.
inline constexpr const char* kSettingTokenTtl = "auth.token_ttl_seconds";
inline constexpr const char* kSettingClassUsername = "class.account.username";
inline constexpr const char* kSettingClassPasswordHash = "class.account.password_hash";
inline constexpr const char* kSettingSeeded = "seed.demo";

// Loads the demo data unless it is already there.
Result<void> seed_demo(Store& store, std::int64_t now_ms);

}  // namespace orvane::service
