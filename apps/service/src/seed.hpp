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
inline constexpr const char* kSettingSeededTestRecords = "seed.test_records";

// 2^53 + 1, the first integer a double cannot hold.
inline constexpr std::uint64_t kBeyondDoubleInteger = 9007199254740993ULL;
// The test records (seeded with the scenario controls only), in the bench
// account's first business: one of 10,000 fields, one nested as deep as an
// answer may be (the fund and its details take 3 of the 128 levels).
inline constexpr const char* kWideRecordFundId = "WIDE10000";
inline constexpr int kWideRecordFields = 10000;
inline constexpr const char* kDeepRecordFundId = "DEEP125";
inline constexpr int kDeepRecordLevels = 125;

// Loads the demo data unless it is already there, and gives the seeded Class accounts
// `passwords` (also when they were seeded before with other ones); with test_records,
// also the test records above.
Result<void> seed_demo(Store& store, std::int64_t now_ms, const ClassAccountPasswords& passwords,
                       bool test_records = false);

}  // namespace orvane::service
