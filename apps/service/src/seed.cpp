/*
 * Fills a store with generated demo data in three stages: the demo user with the demo businesses
 * and funds, then the two Class accounts with the bench businesses, then, on request, two extreme
 * records. Later stages refer to businesses that earlier ones inserted, so their order matters.
 * Each stage seeds inside one transaction and writes its mark last, so a failed stage starts
 * afresh on the next run. A finished stage is skipped, except that the account passwords are
 * brought up to date.
 */
#include "seed.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "clock.hpp"
#include "crypto.hpp"

namespace orvane::service {

namespace {

using ojson = nlohmann::ordered_json;

// fund_prefix is a borrowed pointer, so the text behind it has to outlive the object: the table
// below uses literals, the bench loop lends a string.
struct BusinessSeed {
  Business business;
  const char* fund_prefix;
  int fund_count;
};

const std::array<BusinessSeed, 6> kBusinesses{{
    {{"ALP01", "Alpha Holdings", true, true}, "ALPSF", 24},
    {{"BET02", "Beta Partners", true, false}, "BETSF", 12},
    {{"CAS03", "Cascade Family Office", false, false}, "CASSF", 6},
    {{kDemoScaleBusiness, "Delta Advisory Group", true, true}, "DELSF", kDemoScaleFunds},
    {{"EVE05", "Evergreen Trustees", true, true}, "EVESF", 9},
    // Shares fund codes with Alpha Holdings on purpose: codes are unique per business only.
    {{"FOR06", "Fortis Super Services", true, true}, "ALPSF", 5},
}};

constexpr std::array<const char*, 12> kSurnames{"Nguyen", "Patel", "Smith", "Chen", "Williams",
                                                "Kowalski", "O'Brien", "Haddad", "Rossi",
                                                "Tanaka", "Murphy", "Singh"};
constexpr std::array<const char*, 10> kGiven{"Ava", "Liam", "Mia", "Noah", "Zara",
                                             "Ethan", "Priya", "Lucas", "Chloe", "Omar"};
constexpr std::array<const char*, 5> kTypes{"SMSF", "Trust", "Company", "Partnership",
                                            "SMSF"};
constexpr std::array<const char*, 4> kStatuses{"Active", "Active", "Pending Setup", "Inactive"};
// Parallel to kStates: one index picks from both, so index 1 gives Fremantle and WA. Reordering
// one list alone would put suburbs in the wrong state.
constexpr std::array<const char*, 6> kSuburbs{"Carlton", "Fremantle", "Newtown",
                                              "Toowong", "Glenelg", "Sandy Bay"};
constexpr std::array<const char*, 6> kStates{"VIC", "WA", "NSW", "QLD", "SA", "TAS"};

// Small deterministic generator so that every seeded database holds the same data.
struct Lcg {
  // The whole state: equal start values yield equal sequences, and an added or removed draw shifts
  // the values after it.
  std::uint64_t s;
  std::uint64_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat in short cycles, so the upper 31 are used; a result
    // lies between 0 and 2^31 - 1.
    return s >> 33;
  }
  // n must not be zero. Results of 2^31 and above cannot occur; the largest range asked for here
  // is 900000000.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

std::string digits(Lcg& r, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>('0' + r.below(10));
  return out;
}

// Cuts d into groups parted by blanks: 12345678901 with {2, 3, 3, 3} becomes 12 345 678 901. The
// sizes should add up to the length of d: digits past the last group are dropped, and substr
// throws if a group starts beyond the end.
std::string grouped(const std::string& d, std::initializer_list<int> groups) {
  std::string out;
  std::size_t pos = 0;
  for (int g : groups) {
    if (!out.empty()) out += ' ';
    out += d.substr(pos, static_cast<std::size_t>(g));
    pos += static_cast<std::size_t>(g);
  }
  return out;
}

// Builds one fund from the business, the index and the clock. Entries of a braced list are
// evaluated left to right, so moving a field or adding a draw changes the values of later fields.
// now_ms reaches LastSyncedAt alone, so that value differs between seedings.
Fund make_fund(const BusinessSeed& b, int index, std::int64_t now_ms) {
  // The business code is part of the start value, so the two businesses that both have a fund
  // ALPSF0001 still get different records for it.
  Lcg r{static_cast<std::uint64_t>(index) * 7919 + std::hash<std::string>{}(b.business.code)};
  char code[32];
  std::snprintf(code, sizeof code, "%s%04d", b.fund_prefix, index + 1);
  const std::string surname = kSurnames[r.below(kSurnames.size())];
  const std::string type = kTypes[r.below(kTypes.size())];
  const std::string status = kStatuses[r.below(kStatuses.size())];
  const std::string name = (type == "SMSF" ? "The " + surname + " Family Super Fund"
                            : type == "Trust" ? surname + " Family Trust"
                            : type == "Company" ? surname + " Investments Pty Ltd"
                                                : surname + " & Partners");
  const int suburb = static_cast<int>(r.below(kSuburbs.size()));

  ojson members = ojson::array();
  const int member_count = 1 + static_cast<int>(r.below(4));
  for (int m = 0; m < member_count; ++m) {
    // Months run from 01 to 09 and days from 10 to 19, so each date exists in the calendar. The
    // first member is active without a draw, since || stops early; later ones are active two times
    // in three. Balances are drawn in cents, up to 2499999.99.
    members.push_back({{"MemberId", std::string(code) + "-M" + std::to_string(m + 1)},
                       {"Name", std::string(kGiven[r.below(kGiven.size())]) + " " + surname},
                       {"DateOfBirth", std::to_string(1950 + r.below(50)) + "-0" +
                                           std::to_string(1 + r.below(9)) + "-1" +
                                           std::to_string(r.below(10))},
                       {"Balance", static_cast<double>(r.below(250000000)) / 100.0},
                       {"Active", m == 0 || r.below(3) != 0}});
  }

  // The ordered JSON type keeps keys in the order written here. ClassFundId sets aside 13 numbers
  // per index, so no two funds of one business share one: index 2 falls between 100026 and 100038.
  ojson data = {
      {"FundDetails",
       {{"Code", code},
        {"Name", name},
        {"Type", type},
        {"ABN", grouped(digits(r, 11), {2, 3, 3, 3})},
        {"TFN", grouped(digits(r, 9), {3, 3, 3})},
        {"EstablishedDate", std::to_string(1995 + r.below(29)) + "-07-01"},
        {"Status", status},
        {"RSENumber", nullptr}}},
      {"Link",
       {{"ClassFundId", 100000 + index * 13 + static_cast<int>(r.below(13))},
        {"Url", std::string("https://class.example/funds/") + code},
        {"LastSyncedAt", iso8601(now_ms - static_cast<std::int64_t>(r.below(86400)) * 1000)}}},
      {"Trustee",
       {{"TrusteeType", r.below(2) ? "Corporate" : "Individual"},
        {"CorporateTrustee",
         {{"Name", surname + " Nominees Pty Ltd"}, {"ACN", grouped(digits(r, 9), {3, 3, 3})}}}}},
      {"Members", members},
      {"Contact",
       {{"Email", "admin@" + std::string(code) + ".example"},
        {"Phone", "04" + digits(r, 8)},
        {"PostalAddress",
         {{"AddressLine", std::to_string(1 + r.below(200)) + " Collins Street"},
          {"Suburb", kSuburbs[static_cast<std::size_t>(suburb)]},
          {"State", kStates[static_cast<std::size_t>(suburb)]},
          {"Postcode", digits(r, 4)}}},
        {"StreetAddress",
         {{"AddressLine", std::to_string(1 + r.below(200)) + " King Street"},
          {"Suburb", kSuburbs[static_cast<std::size_t>(suburb)]},
          {"State", kStates[static_cast<std::size_t>(suburb)]},
          {"Postcode", digits(r, 4)}}}}},
      {"Accounting",
       {{"FinancialYearEnd", "30 June"},
        {"GstRegistered", r.below(4) == 0},
        {"NetAssets", static_cast<double>(r.below(900000000)) / 100.0},
        {"AuditRequired", true},
        // Alpha Holdings' ledger numbers lie beyond 2^53: a reader that holds
        // numbers as doubles would change their last digits.
        {"LedgerNumber", b.business.code == std::string("ALP01")
                             ? ojson(kBeyondDoubleInteger + static_cast<std::uint64_t>(index))
                             : ojson(nullptr)},
        {"LastAuditDate", r.below(3) ? ojson(std::to_string(2020 + r.below(4)) + "-10-31")
                                     : ojson(nullptr)}}},
      {"Notes", nullptr},
      // Shapes the details form has to cope with: a member name holding a dot,
      // an empty object, and numbers that are written with an exponent.
      {"Compliance",
       {{"Auditor.Firm", surname + " Audit Partners"},
        {"Breaches", ojson::object()},
        {"ReserveRatio", 2.5e-7 * static_cast<double>(1 + r.below(9))},
        {"InsuredCover", 1.5e21}}},
  };

  // Records fetched through the newer Class endpoint arrive wrapped in a Data member.
  ojson details = (index % 3 == 1)
                      ? ojson{{"Data", data}, {"SchemaVersion", 3}, {"Source", "class-v3"}}
                      : data;
  Fund f;
  // The summary repeats values that also stand in the details, so both are filled from the same
  // variables, whether or not the details are wrapped.
  f.summary = {code, name, type, status};
  f.details_json = details.dump();
  // Indexes 3, 10, 17 and so on are locked, so the first locked fund of a business is number 0004.
  f.can_update = (index % 7 != 3);  // a few records are locked at Class
  return f;
}

// The demo user and the demo account's businesses and funds.
Result<void> seed_demo_user(Store& store, std::int64_t now_ms) {
  if (store.setting(kSettingSeeded)) return {};
  // The first failure leaves the lambda, and transaction then rolls back everything inserted so
  // far, the user included.
  return store.transaction([&]() -> Result<void> {
    auto user = store.find_or_create_user(kDemoEmail, now_ms);
    if (!user) return fail(user.error());
    if (auto r = store.update_user_profile(user->id, "Demo Operator",
                                           "/avatars/" + user->public_id + ".svg");
        !r)
      return r;
    int order = 0;
    for (const auto& b : kBusinesses) {
      // The business goes in before its funds, which refer to it by foreign key.
      if (auto r = store.insert_business(b.business, order++); !r) return r;
      std::vector<FundSeed> funds;
      funds.reserve(static_cast<std::size_t>(b.fund_count));
      for (int i = 0; i < b.fund_count; ++i)
        funds.push_back({b.business.code, make_fund(b, i, now_ms)});
      if (auto r = store.insert_funds(funds); !r) return r;
    }
    return store.set_setting(kSettingSeeded, iso8601(now_ms));
  });
}

// The bench account's businesses: names from firm, kind and place, unique for each index
// below 30 x 12 x 6; codes from the firm and the index; every permission mix. Funds only
// for every tenth: the account is there for the business selector, and every service
// start seeds it.
constexpr std::array<const char*, 30> kFirms{
    "Abbott", "Barker", "Calder", "Dunmore", "Ellison", "Fairweather", "Gallagher", "Hartley",
    "Ingram", "Jarvis", "Kingsley", "Lockhart", "Mercer", "Northcott", "Oakley", "Prescott",
    "Quinlan", "Radcliffe", "Sinclair", "Thornton", "Underwood", "Vance", "Whitmore", "Yardley",
    "Zeller", "Ashford", "Blackwood", "Crawford", "Delacroix", "Everett"};
constexpr std::array<const char*, 12> kFirmKinds{
    "Holdings", "Partners", "Family Office", "Trustees", "Advisory", "Super Services",
    "Capital", "Wealth Management", "Accounting", "Group", "Investments", "Nominees"};

// Owns its prefix, unlike BusinessSeed, since the text is put together at run time.
struct BenchBusiness {
  Business business;
  std::string fund_prefix;
  int fund_count;
};

// Depends on the index alone, so seed_test_records can call it again to learn the code of the
// first business. Index 31 gives Barker Partners Carlton with the code BAR0032.
BenchBusiness bench_business(int index) {
  const auto i = static_cast<std::size_t>(index);
  const std::string firm = kFirms[i % kFirms.size()];
  // The firm changes at each index, the kind every 30 and the suburb every 360, so index 360 is
  // Abbott Holdings Fremantle.
  const std::string name = firm + " " + kFirmKinds[(i / kFirms.size()) % kFirmKinds.size()] + " " +
                           kSuburbs[(i / (kFirms.size() * kFirmKinds.size())) % kSuburbs.size()];
  std::string code = firm.substr(0, 3);
  std::transform(code.begin(), code.end(), code.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  char digits[16];
  // The number alone makes the code unique, and its four digits keep it apart from demo codes such
  // as DEL04, which have two.
  std::snprintf(digits, sizeof digits, "%04d", index + 1);
  code += digits;
  // Of every ten businesses, one has neither permission (7), two can be read but not updated (2
  // and 5) and seven have both. Those with funds have an index ending in 0, and so have both.
  const int mix = index % 10;
  const bool can_read = mix != 7;
  const bool can_update = can_read && mix != 2 && mix != 5;
  return {{code, name, can_read, can_update}, code + "F", index % 10 == 0 ? 2 : 0};
}

// Gives an already seeded account the configured password, so that a changed setting
// holds on an existing database too; a hash that already matches is kept.
Result<void> update_class_password(Store& store, const std::string& username, const std::string& password) {
  // An account without a stored hash skips the comparison and is written like one whose password
  // differs.
  const auto stored = store.class_account_password_hash(username);
  if (stored && verify_password(*stored, password)) return {};
  auto hash = hash_password(password);
  if (!hash) return fail(hash.error());
  return store.upsert_class_account(username, *hash);
}

// A first run creates both accounts and the bench businesses; later runs just check the passwords.
// The demo businesses must already be stored, because the demo account is linked to them.
Result<void> seed_class_accounts(Store& store, std::int64_t now_ms, const ClassAccountPasswords& passwords) {
  if (store.setting(kSettingSeededClassAccounts)) {
    if (auto r = update_class_password(store, kDemoClassUsername, passwords.demo); !r) return r;
    return update_class_password(store, kBenchClassUsername, passwords.bench);
  }
  // Both passwords are hashed before the transaction opens, so the store is not locked meanwhile
  // and a failed hash leaves nothing to undo.
  auto demo_hash = hash_password(passwords.demo);
  if (!demo_hash) return fail(demo_hash.error());
  auto bench_hash = hash_password(passwords.bench);
  if (!bench_hash) return fail(bench_hash.error());

  return store.transaction([&]() -> Result<void> {
    std::vector<std::string> demo_codes;
    for (const auto& b : kBusinesses) demo_codes.push_back(b.business.code);
    // The account comes before its links, which refer to the username by foreign key.
    if (auto r = store.upsert_class_account(kDemoClassUsername, *demo_hash); !r) return r;
    if (auto r = store.link_account_businesses(kDemoClassUsername, demo_codes); !r) return r;

    std::vector<std::string> bench_codes;
    std::vector<FundSeed> funds;
    // Sort orders carry on after the demo businesses: 6 for the first bench business, 2005 for the
    // last.
    int order = static_cast<int>(kBusinesses.size());
    for (int i = 0; i < kBenchBusinessCount; ++i) {
      const auto b = bench_business(i);
      if (auto r = store.insert_business(b.business, order++); !r) return r;
      bench_codes.push_back(b.business.code);
      // The seed borrows the prefix from b, which lives until the end of this pass; make_fund
      // copies the text into its own buffer.
      const BusinessSeed seed{b.business, b.fund_prefix.c_str(), b.fund_count};
      for (int f = 0; f < b.fund_count; ++f)
        funds.push_back({b.business.code, make_fund(seed, f, now_ms)});
    }
    // Every tenth of the 2,000 businesses has two funds, so this call inserts 400, after all the
    // businesses they refer to.
    if (auto r = store.insert_funds(funds); !r) return r;
    if (auto r = store.upsert_class_account(kBenchClassUsername, *bench_hash); !r) return r;
    if (auto r = store.link_account_businesses(kBenchClassUsername, bench_codes); !r) return r;

    // The simulated Class authorisation page is signed in as the demo account.
    if (auto r = store.set_setting(kSettingOauthClassAccount, kDemoClassUsername); !r) return r;
    return store.set_setting(kSettingSeededClassAccounts, iso8601(now_ms));
  });
}

// Records at the edges of what the details form shows, for the end-to-end tests
// and the benchmarks only: 10,000 fields, and nesting as deep as the service
// answers. They belong to the bench account's first business.
Result<void> seed_test_records(Store& store) {
  if (store.setting(kSettingSeededTestRecords)) return {};
  // Yields ABB0001, which seed_class_accounts must have inserted, or the foreign key refuses the
  // funds.
  const auto owner = bench_business(0).business.code;
  ojson wide = ojson::object();
  // 100 sections of 100 fields make up the 10,000; Field7 of Section3 holds Value 307.
  for (int s = 0; s < kWideRecordFields / 100; ++s) {
    ojson section = ojson::object();
    for (int f = 0; f < 100; ++f)
      section["Field" + std::to_string(f)] = "Value " + std::to_string(s * 100 + f);
    wide["Section" + std::to_string(s)] = std::move(section);
  }
  ojson deep = "the innermost value";
  // Wraps from the inside out while counting down, so Level125 holds the text and Level1 ends up
  // outermost. Moving hands the tree on instead of copying it at each level.
  for (int level = kDeepRecordLevels; level > 0; --level)
    deep = ojson{{"Level" + std::to_string(level), std::move(deep)}};
  const auto fund = [](const std::string& id, const std::string& name, const ojson& details) {
    Fund f;
    f.summary = {id, name, "Trust", "Active"};
    f.details_json = details.dump();
    f.can_update = true;
    return f;
  };
  return store.transaction([&]() -> Result<void> {
    if (auto r = store.insert_funds({{owner, fund(kWideRecordFundId, "Wide Record Trust", wide)},
                                     {owner, fund(kDeepRecordFundId, "Deep Record Trust", deep)}});
        !r)
      return r;
    return store.set_setting(kSettingSeededTestRecords, "1");
  });
}

}  // namespace

// Each part keeps its own mark, so a database seeded before the Class accounts existed
// gains them on its next start.
Result<void> seed_demo(Store& store, std::int64_t now_ms, const ClassAccountPasswords& passwords,
                       bool test_records) {
  // A failure ends the run here, but stages already committed stay; the next start takes up at the
  // one that failed.
  if (auto r = seed_demo_user(store, now_ms); !r) return r;
  if (auto r = seed_class_accounts(store, now_ms, passwords); !r) return r;
  return test_records ? seed_test_records(store) : Result<void>{};
}

}  // namespace orvane::service
