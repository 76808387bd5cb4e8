#pragma once
// Demo data: a demo user; the Class account "demo" with six businesses that cover every
// permission mix, one of them with 5,000 funds; and the Class account "bench" with 2,000
// businesses, for the business selector benchmark. Their passwords are settings
// (ClassAccountPasswords; "demo" and "bench" unless set).
#include <cstdint>
#include <string>

#include <orvane/result.hpp>

#include "options.hpp"
#include "store.hpp"

namespace orvane::service {

inline constexpr const char* kDemoEmail = "demo@orvane.test";
inline constexpr const char* kDemoScaleBusiness = "DEL04";  // 5,000 funds
inline constexpr int kDemoScaleFunds = 5000;
inline constexpr const char* kDemoClassUsername = "demo";
inline constexpr const char* kBenchClassUsername = "bench";
inline constexpr int kBenchBusinessCount = 2000;

// Setting keys shared with the API and the pages.
inline constexpr const char* kSettingTokenTtl = "auth.token_ttl_seconds";
// The Class account the browser is signed in to on Class's simulated authorisation page.
inline constexpr const char* kSettingOauthClassAccount = "class.oauth.account";
inline constexpr const char* kSettingSeeded = "seed.demo";
inline constexpr const char* kSettingSeededClassAccounts = "seed.demo.class_accounts";

// Loads the demo data unless it is already there, and gives the seeded Class accounts
// `passwords` (also when they were seeded before with other ones).
Result<void> seed_demo(Store& store, std::int64_t now_ms, const ClassAccountPasswords& passwords);

}  // namespace orvane::service
