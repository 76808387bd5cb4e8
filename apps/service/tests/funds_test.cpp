// Funds: business-context enforcement, permissions, fund details and PATCH.
#include <gtest/gtest.h>

#include <orvane/json.hpp>

#include "service_process.hpp"

using namespace orvane::service::testing;

namespace {

// A running service with a signed-in user on a password connection and no business selected. A
// test has to call context before it reads or patches funds, otherwise it gets 403.
struct Connected {
  ServiceProcess svc;
  std::string token;
  // The token is made in the initializer list and needs a running service, so svc must stay
  // declared before token: members are initialized in the order of their declaration.
  Connected() : token(sign_in(svc)) { connect_password(svc, token); }

  int context(const std::string& code) {
    return api(svc, "PUT", "/api/class/business-context", token,
               json{{"businessCode", code}}.dump())->status;
  }
  httplib::Result get(const std::string& path) { return api(svc, "GET", path, token); }
  httplib::Result patch(const std::string& path, const std::string& body) {
    return api(svc, "PATCH", path, token, body);
  }
};

// Some records hold their data directly and others inside Data. The result is a reference into the
// argument, so a caller passing a temporary has to copy it in the same statement, while one that
// keeps a reference needs a named value.
const json& detail_data(const json& details) {
  return details.contains("Data") && details["Data"].is_object() ? details["Data"] : details;
}

}  // namespace

TEST(BusinessContext, FundRequestsNeedTheCurrentBusiness) {
  Connected s;
  const char* mismatch = "Entity is inaccessible in the selected business";
  // The user may read ALP01, as the 200 further down shows. What is missing is only the selection,
  // and it gets the same text as a wrong selection.
  auto before = s.get("/api/class/businesses/ALP01/funds");
  EXPECT_EQ(before->status, 403);
  EXPECT_EQ(parse(before->body)["error"], mismatch);

  ASSERT_EQ(s.context("ALP01"), 200);
  auto funds = s.get("/api/class/businesses/ALP01/funds");
  ASSERT_EQ(funds->status, 200);
  EXPECT_EQ(parse(funds->body)["funds"].size(), 24u);
  EXPECT_EQ(s.get("/api/class/businesses/ALP01/funds/ALPSF0001")->status, 200);

  // Another business of the directory, not selected: refused for list and detail.
  for (const char* path : {"/api/class/businesses/EVE05/funds",
                           "/api/class/businesses/EVE05/funds/EVESF0001"}) {
    auto res = s.get(path);
    EXPECT_EQ(res->status, 403) << path;
    EXPECT_EQ(parse(res->body)["error"], mismatch) << path;
  }
  // An empty edit is enough: the business is checked even when nothing would change, so writing
  // follows the same rule as reading.
  auto res = s.patch("/api/class/businesses/EVE05/funds/EVESF0001", R"({"fields":{}})");
  EXPECT_EQ(res->status, 403);

  // Switching the context moves access with it.
  ASSERT_EQ(s.context("EVE05"), 200);
  EXPECT_EQ(s.get("/api/class/businesses/EVE05/funds")->status, 200);
  // One business at a time. Selecting EVE05 takes away the access to ALP01 that worked above.
  EXPECT_EQ(s.get("/api/class/businesses/ALP01/funds")->status, 403);
  auto dir = parse(s.get("/api/class/businesses")->body);
  EXPECT_EQ(dir["activeBusiness"], (json{{"businessCode", "EVE05"},
                                         {"businessName", "Evergreen Trustees"}}));
}

TEST(BusinessContext, RejectsUnknownBusinessesAndBadBodies) {
  Connected s;
  // A well-formed request for a business outside the directory gives 404. The bodies below give
  // 400, being of the wrong type, without the member, empty, cut off or not an object.
  EXPECT_EQ(s.context("ZZZ99"), 404);
  for (const char* body : {R"({"businessCode":12})", R"({})", R"({"businessCode":""})", "[", "[]"}) {
    auto res = api(s.svc, "PUT", "/api/class/business-context", s.token, body);
    EXPECT_EQ(res->status, 400) << body;
  }
  // An OAuth grant limits the directory: other businesses cannot become the context.
  ServiceProcess svc;
  const auto token = sign_in(svc);
  connect_oauth(svc, token, "EVE05");
  auto res = api(svc, "PUT", "/api/class/business-context", token, R"({"businessCode":"ALP01"})");
  // ALP01 exists, but this connection holds only a grant for EVE05, so it is treated as unknown
  // and not as forbidden.
  EXPECT_EQ(res->status, 404);
}

TEST(Funds, ListsRecordsAndPermissions) {
  Connected s;
  ASSERT_EQ(s.context("DEL04"), 200);
  auto big = parse(s.get("/api/class/businesses/DEL04/funds")->body)["funds"];
  ASSERT_EQ(big.size(), 5000u);
  // First and last together with the size show that the list is ordered and complete. The
  // four-digit padding keeps text order equal to number order up to 9999.
  EXPECT_EQ(big[0]["fundId"], "DELSF0001");
  EXPECT_EQ(big[4999]["fundId"], "DELSF5000");
  for (const char* key : {"fundId", "fundName", "entityType", "status"})
    EXPECT_TRUE(big[17][key].is_string()) << key;

  ASSERT_EQ(s.context("CAS03"), 200);
  // The business is selected here, so this 403 comes from the missing read permission and not from
  // the context. The single fund is refused in the same way as the list.
  auto no_access = s.get("/api/class/businesses/CAS03/funds");
  EXPECT_EQ(no_access->status, 403);
  EXPECT_EQ(s.get("/api/class/businesses/CAS03/funds/CASSF0001")->status, 403);

  // Two businesses may hold the same fund code.
  ASSERT_EQ(s.context("FOR06"), 200);
  // The same code is also a fund of ALP01. The business code in the answer shows that the lookup
  // uses both, and not the fund code alone.
  auto shared = parse(s.get("/api/class/businesses/FOR06/funds/ALPSF0001")->body)["fund"];
  EXPECT_EQ(shared["businessCode"], "FOR06");

  ASSERT_EQ(s.context("ALP01"), 200);
  EXPECT_EQ(s.get("/api/class/businesses/ALP01/funds/NOPE")->status, 404);
  auto fund = parse(s.get("/api/class/businesses/ALP01/funds/ALPSF0001")->body)["fund"];
  EXPECT_EQ(fund["fundId"], "ALPSF0001");
  EXPECT_EQ(fund["permissions"]["canUpdate"], true);
  const auto& data = detail_data(fund["details"]);
  EXPECT_EQ(data["FundDetails"]["Code"], "ALPSF0001");
  EXPECT_TRUE(data["Link"].is_object());
  EXPECT_TRUE(data["Members"].is_array());
  EXPECT_TRUE(data["Notes"].is_null());
  // Some records come wrapped in Data.
  auto wrapped = parse(s.get("/api/class/businesses/ALP01/funds/ALPSF0002")->body)["fund"];
  EXPECT_TRUE(wrapped["details"]["Data"].is_object());

  // The shapes a details form meets: objects three deep, booleans, fractions,
  // exponents, an empty object and a member name holding a dot.
  EXPECT_TRUE(data["Contact"]["PostalAddress"]["AddressLine"].is_string());
  EXPECT_TRUE(data["Accounting"]["AuditRequired"].is_boolean());
  // The dot is part of the name, so this is one member called "Auditor.Firm" and not a path to
  // Firm inside Auditor. Code that joins names with dots has to keep the two apart.
  EXPECT_TRUE(data["Compliance"]["Auditor.Firm"].is_string());
  EXPECT_EQ(data["Compliance"]["Breaches"], json::object());
  EXPECT_LT(data["Compliance"]["ReserveRatio"].get<double>(), 1e-5);
  EXPECT_EQ(data["Compliance"]["InsuredCover"].get<double>(), 1.5e21);
}

TEST(FundPatch, RoundTripKeepsLockedFields) {
  Connected s;
  ASSERT_EQ(s.context("ALP01"), 200);
  for (const char* fund_id : {"ALPSF0001", "ALPSF0002"}) {  // plain and Data-wrapped
    const std::string path = std::string("/api/class/businesses/ALP01/funds/") + fund_id;
    const auto original = parse(s.get(path)->body)["fund"]["details"];
    // A copy of the data without its wrapper. It serves as the base of the edit and as the record
    // of the locked values.
    const json before = detail_data(original);

    // Three kinds of change in one request: the name, which also has to reach the list; the code
    // and the link, which are locked and must be ignored without an error; and ordinary members of
    // different types.
    json edited = before;
    edited["FundDetails"]["Name"] = "Renamed Super Fund";
    edited["FundDetails"]["Code"] = "HACKED";
    edited["Link"]["Url"] = "https://evil.example/";
    edited["Notes"] = "Checked by the auditor";
    edited["Members"] = json::array();
    edited["Accounting"]["NetAssets"] = 12.5;

    auto res = s.patch(path, json{{"fields", edited}}.dump());
    ASSERT_EQ(res->status, 200) << res->body;
    const auto fund = parse(res->body)["fund"];
    EXPECT_EQ(fund["fundName"], "Renamed Super Fund") << fund_id;
    // The edit was sent without a wrapper for both records, so the service has to put Data back
    // where the stored record had it. SchemaVersion sits beside Data, was not sent, and has to
    // survive.
    EXPECT_EQ(fund["details"].contains("Data"), original.contains("Data")) << fund_id;
    if (original.contains("Data")) {
      EXPECT_EQ(fund["details"]["SchemaVersion"], original["SchemaVersion"]);
    }
    const auto& after = detail_data(fund["details"]);
    EXPECT_EQ(after["FundDetails"]["Code"], before["FundDetails"]["Code"]) << fund_id;
    EXPECT_EQ(after["Link"], before["Link"]) << fund_id;
    EXPECT_EQ(after["Notes"], "Checked by the auditor");
    EXPECT_EQ(after["Members"], json::array());
    EXPECT_EQ(after["Accounting"]["NetAssets"], 12.5);

    // Stored: a new read answers the same record and the list shows the new name.
    EXPECT_EQ(parse(s.get(path)->body)["fund"], fund);
    const auto list = parse(s.get("/api/class/businesses/ALP01/funds")->body)["funds"];
    // Rows are found by fund code because their position in the list is not what is tested. The
    // assertion below keeps the end iterator from being read.
    const auto row = std::find_if(list.begin(), list.end(),
                                  [&](const json& r) { return r["fundId"] == fund_id; });
    ASSERT_NE(row, list.end());
    EXPECT_EQ((*row)["fundName"], "Renamed Super Fund");
  }
}

TEST(FundPatch, LockedFieldsComeBackWhenLeftOut) {
  Connected s;
  ASSERT_EQ(s.context("ALP01"), 200);
  const std::string path = "/api/class/businesses/ALP01/funds/ALPSF0001";
  const auto before = parse(s.get(path)->body)["fund"]["details"];
  auto res = s.patch(path, R"({"fields":{"Notes":"only this"}})");
  ASSERT_EQ(res->status, 200);
  const auto after = parse(res->body)["fund"]["details"];
  EXPECT_EQ(after["Notes"], "only this");
  EXPECT_EQ(after["Link"], before["Link"]);
  // The edit had no FundDetails at all. The object comes back holding just the locked code, and
  // the other members that were in it are gone because the edit left them out.
  EXPECT_EQ(after["FundDetails"], (json{{"Code", before["FundDetails"]["Code"]}}));
  EXPECT_FALSE(after.contains("Members")) << "the edit replaces the detail data";
}

TEST(FundPatch, RejectsNonObjectFieldsAndLeavesRecord) {
  Connected s;
  ASSERT_EQ(s.context("ALP01"), 200);
  const std::string path = "/api/class/businesses/ALP01/funds/ALPSF0001";
  const auto before = parse(s.get(path)->body);
  struct Case {
    const char* body;
    const char* error;
  };
  // Two layers of checks: first the body must be an object, then its fields member. A missing
  // member gets the same text as one of the wrong type, and cut-off JSON the same text as an
  // array.
  const std::vector<Case> cases = {
      {R"({"fields":[1,2]})", "fields must be a JSON object."},
      {R"({"fields":"text"})", "fields must be a JSON object."},
      {R"({"fields":null})", "fields must be a JSON object."},
      {R"({"fields":7})", "fields must be a JSON object."},
      {R"({"other":{}})", "fields must be a JSON object."},
      {R"({"fields":{)", "Request body must be a JSON object."},
      {R"([{"fields":{}}])", "Request body must be a JSON object."},
  };
  for (const auto& c : cases) {
    auto res = s.patch(path, c.body);
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, 400) << c.body;
    EXPECT_EQ(parse(res->body)["error"], c.error) << c.body;
  }
  // One comparison after all the cases is enough, as any of them changing the record would show
  // here.
  EXPECT_EQ(parse(s.get(path)->body), before);
}

TEST(FundPatch, ReadOnlyAccessIsRefused) {
  Connected s;
  ASSERT_EQ(s.context("BET02"), 200);  // business with read-only access
  const std::string ro = "/api/class/businesses/BET02/funds/BETSF0001";
  EXPECT_EQ(parse(s.get(ro)->body)["fund"]["permissions"]["canUpdate"], false);
  // Reading works and canUpdate is already false in the answer, but the service must refuse the
  // write itself and not rely on the client to hide the form.
  EXPECT_EQ(s.patch(ro, R"({"fields":{"Notes":"x"}})")->status, 403);

  ASSERT_EQ(s.context("ALP01"), 200);  // a record locked at Class in an updatable business
  const std::string locked = "/api/class/businesses/ALP01/funds/ALPSF0004";
  const auto before = parse(s.get(locked)->body);
  // Permission is the business and the record together: ALP01 may be updated in general, yet this
  // fund may not.
  EXPECT_EQ(before["fund"]["permissions"]["canUpdate"], false);
  EXPECT_EQ(s.patch(locked, R"({"fields":{"Notes":"x"}})")->status, 403);
  EXPECT_EQ(parse(s.get(locked)->body), before);
}

// A PATCH body nested `depth` levels deep in all: the body, "fields", then
// arrays down to the bottom of "Notes".
std::string nested_patch(std::size_t depth) {
  // The body and "fields" are the first two levels, so depth 4 gives {"fields":{"Notes":[[]]}}.
  // The depth must be at least 2: the subtraction is unsigned and would wrap round to a huge
  // length.
  return R"({"fields":{"Notes":)" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}}";
}

TEST(FundPatch, NestingIsLimitedOnTheWayInAndOut) {
  const std::string too_deep = "JSON value nested too deeply (more than 128 levels)";
  struct Case {
    const char* fund_id;  // ALPSF0001 keeps its detail data plain, ALPSF0002 wraps it in Data
    std::size_t depth;
    int status;
  };
  // The answer nests the detail data two levels down ({"fund":{"details":…}}),
  // one more for Data: a body that reads may still ask to store a record whose
  // answer would be too deep to read back.
  const Case cases[] = {
      {"ALPSF0001", 127, 200},    // the answer is 128 deep
      {"ALPSF0001", 128, 400},    // readable, but the answer would be 129 deep
      {"ALPSF0001", 129, 400},    // refused while reading
      {"ALPSF0001", 100000, 400}, // refused while reading, and the service stays up
      {"ALPSF0002", 126, 200},
      {"ALPSF0002", 127, 400},
  };
  Connected s;
  ASSERT_EQ(s.context("ALP01"), 200);
  // The data is one level less than the body. For the wrapped fund a body of 126 holds 125 levels
  // of data, and three more around it make 128, which fits; a body of 127 makes 129. The plain
  // fund has only two levels around its data, so it can take one more.
  for (const auto& c : cases) {
    const std::string path = std::string("/api/class/businesses/ALP01/funds/") + c.fund_id;
    const auto before = s.get(path)->body;
    auto res = s.patch(path, nested_patch(c.depth));
    // A service that ran out of stack at depth 100,000 would give no answer at all. This and the
    // read after it show that it is still running.
    ASSERT_TRUE(res) << c.fund_id << " " << c.depth;
    EXPECT_EQ(res->status, c.status) << c.fund_id << " " << c.depth;
    auto after = s.get(path);
    ASSERT_TRUE(after) << c.fund_id << " " << c.depth;
    if (c.status == 200) {
      // Stored, and answered within the limit now and on the next read.
      EXPECT_EQ(orvane::json::depth_of(parse(res->body)), orvane::json::kMaxDepth) << c.fund_id;
      // Reads the stored answer with the reader that enforces the limit, so the record is shown to
      // be readable by a client with the same limit.
      const auto read_back = orvane::json::read<json>(after->body);
      ASSERT_TRUE(read_back.has_value()) << read_back.error();
      EXPECT_EQ(*read_back, parse(res->body));
    } else {
      EXPECT_EQ(parse(res->body)["error"], too_deep) << c.fund_id << " " << c.depth;
      // Compared as raw text, so a refused edit may not even change the formatting or the order of
      // the members.
      EXPECT_EQ(after->body, before) << c.fund_id << " " << c.depth;
    }
  }
}

TEST(FundDetails, IntegersBeyondDoublesKeepTheirDigitsThroughAPatch) {
  Connected s;
  ASSERT_EQ(s.context("ALP01"), 200);
  const std::string path = "/api/class/businesses/ALP01/funds/ALPSF0001";
  auto before = s.get(path);
  ASSERT_EQ(before->status, 200);
  // The number is 2^53 + 1, the first whole number a double cannot hold; it would come back as
  // 9007199254740992. The raw text is searched so that the test's own parsing cannot change the
  // digits.
  EXPECT_NE(before->body.find("\"LedgerNumber\":9007199254740993"), std::string::npos);

  // The whole data sent back with another member changed, as the console saves it.
  json data = detail_data(parse(before->body)["fund"]["details"]);
  data["FundDetails"]["Name"] = "Renamed";
  ASSERT_EQ(s.patch(path, json{{"fields", data}}.dump())->status, 200);
  EXPECT_NE(s.get(path)->body.find("\"LedgerNumber\":9007199254740993"), std::string::npos);

  // 2^53 + 3 is odd as well, and a double would turn it into 9007199254740996. This covers a new
  // value sent by the client, where the step above covered one passed through unchanged. The
  // suffix keeps it an integer in the test.
  data["Accounting"]["LedgerNumber"] = 9007199254740995ULL;
  ASSERT_EQ(s.patch(path, json{{"fields", data}}.dump())->status, 200);
  EXPECT_NE(s.get(path)->body.find("\"LedgerNumber\":9007199254740995"), std::string::npos);
}

TEST(FundDetails, TheTestRecordsAreServedWhole) {
  // Set up by hand and not through Connected, because these records belong to a business of the
  // bench account.
  ServiceProcess svc;
  const auto token = sign_in(svc);
  ASSERT_EQ(api(svc, "POST", "/api/class/connection/password", token,
                R"({"username":"bench","password":"bench"})")->status,
            200);
  ASSERT_EQ(api(svc, "PUT", "/api/class/business-context", token, R"({"businessCode":"ABB0001"})")->status,
            200);
  const auto list = parse(api(svc, "GET", "/api/class/businesses/ABB0001/funds", token)->body);
  EXPECT_EQ(list["funds"].size(), 4u);

  auto wide = api(svc, "GET", "/api/class/businesses/ABB0001/funds/WIDE10000", token);
  ASSERT_EQ(wide->status, 200);
  const auto record = parse(wide->body);
  std::size_t leaves = 0;
  // Each section is an object of plain values, so the sum of the section sizes is the number of
  // values. A record cut short on the way would give less than 10,000.
  for (const auto& section : record["fund"]["details"]) leaves += section.size();
  EXPECT_EQ(leaves, 10000u);

  auto deep = api(svc, "GET", "/api/class/businesses/ABB0001/funds/DEEP125", token);
  ASSERT_EQ(deep->status, 200);
  const auto answer = parse(deep->body);
  // The details and the objects inside them make 125 levels, and the two around them make 127, one
  // below the limit of 128.
  EXPECT_EQ(orvane::json::depth_of(answer), orvane::json::kMaxDepth - 1);
  const json* value = &answer["fund"]["details"];
  // Follows a pointer down through Level1 to Level125 without copying what is left at each step.
  // The answer is const, so a missing level may not be looked up this way: the depth check above
  // comes first.
  for (int level = 1; level <= 125; ++level) value = &(*value)["Level" + std::to_string(level)];
  EXPECT_EQ(*value, "the innermost value");
}
