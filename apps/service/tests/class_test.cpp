// Class connection: password connect, OAuth consent page, directory, disconnect.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unistd.h>

#include "service_process.hpp"

using namespace orvane::service::testing;

// Runs every case against one service and one session. The accepted case has to stay last: each
// refused case checks that the user is still unconnected, and the checks after the loop read the
// connection that the last case made.
TEST(PasswordConnect, AcceptsOnlyTheConfiguredCredentials) {
  struct Case {
    const char* name;
    json body;
    int status;
    const char* error;
  };
  // A value of the right type that does not match gives 422. A missing, blank, null or non-text
  // value gives 400 before it can count as a wrong password. Blanks around the username are
  // ignored, but blanks in the password count, so " demo" is refused.
  const std::vector<Case> cases = {
      {"wrong password", {{"username", "demo"}, {"password", "wrong"}}, 422,
       "Class username or password is incorrect."},
      {"unknown user", {{"username", "DEMO"}, {"password", "demo"}}, 422,
       "Class username or password is incorrect."},
      {"password with blanks", {{"username", "demo"}, {"password", " demo"}}, 422,
       "Class username or password is incorrect."},
      {"blank username", {{"username", "  "}, {"password", "demo"}}, 400,
       "Class username and password are required."},
      {"empty password", {{"username", "demo"}, {"password", ""}}, 400,
       "Class username and password are required."},
      {"missing members", json::object(), 400, "Class username and password are required."},
      {"username not text", {{"username", 5}, {"password", "demo"}}, 400,
       "Class username and password are required."},
      {"password not text", {{"username", "demo"}, {"password", true}}, 400,
       "Class username and password are required."},
      {"password null", {{"username", "demo"}, {"password", nullptr}}, 400,
       "Class username and password are required."},
      {"right, username with blanks", {{"username", " demo "}, {"password", "demo"}}, 200, ""},
  };
  ServiceProcess svc;
  const auto token = sign_in(svc);
  for (const auto& c : cases) {
    auto res = api(svc, "POST", "/api/class/connection/password", token, c.body.dump());
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    if (c.status != 200) {
      EXPECT_EQ(parse(res->body)["error"], c.error) << c.name;
      // Reads the state back through a separate request, since an error status alone would not
      // show that nothing was stored.
      auto conn = parse(api(svc, "GET", "/api/class/connection", token)->body);
      EXPECT_EQ(conn["connected"], false) << c.name << " must not connect";
    }
  }
  auto conn = parse(api(svc, "GET", "/api/class/connection", token)->body);
  EXPECT_EQ(conn["connected"], true);
  EXPECT_EQ(conn["classUsername"], "demo");
  EXPECT_EQ(conn["isSingleBusinessGrant"], false);
  EXPECT_TRUE(conn["connectedAt"].is_string());

  // A password connection gives every business, with its permissions, and no active one.
  auto dir = parse(api(svc, "GET", "/api/class/businesses", token)->body);
  // The size is asserted before the permissions are read, so the map below is filled from a
  // complete directory.
  ASSERT_EQ(dir["businesses"].size(), 6u);
  EXPECT_TRUE(dir["activeBusiness"].is_null());
  EXPECT_TRUE(dir["reconnectRequiredBusinesses"].empty());
  std::map<std::string, std::pair<bool, bool>> perms;
  for (const auto& b : dir["businesses"])
    perms[b["businessCode"]] = {b["permissions"]["canReadFunds"], b["permissions"]["canUpdateFunds"]};
  EXPECT_EQ(perms["ALP01"], std::make_pair(true, true));
  EXPECT_EQ(perms["BET02"], std::make_pair(true, false));   // read only
  EXPECT_EQ(perms["CAS03"], std::make_pair(false, false));  // no fund access
}

// The seeded accounts' passwords are settings: a changed one is the only password
// accepted, on a fresh database and on one seeded before with another password.
TEST(PasswordConnect, SeededPasswordsComeFromTheSettings) {
  struct Attempt {
    const char* username;
    const char* password;
    int status;
  };
  // Signs in once per service and runs the attempts in list order within that session. A
  // successful attempt does not end the list: connecting as demo can be followed by connecting as
  // bench in the same session.
  const auto attempt_all = [](const ServiceProcess& svc, const std::vector<Attempt>& attempts,
                              const std::string& label) {
    const auto token = sign_in(svc);
    for (const auto& a : attempts) {
      const json body{{"username", a.username}, {"password", a.password}};
      auto res = api(svc, "POST", "/api/class/connection/password", token, body.dump());
      ASSERT_TRUE(res) << label;
      EXPECT_EQ(res->status, a.status) << label << ": " << a.username << " / " << a.password;
    }
  };
  // Two different values, so that a mix-up between the two accounts shows: demo with "basalt-9"
  // must fail although that password is right for bench.
  const ServiceProcess::Env changed{{"ORVANE_SERVICE_DEMO_CLASS_PASSWORD", "garnet-7"},
                                    {"ORVANE_SERVICE_BENCH_CLASS_PASSWORD", "basalt-9"}};
  {
    // The second argument turns the scenario controls on. The third is the environment in which
    // this service starts.
    ServiceProcess svc({}, true, changed);
    attempt_all(svc,
                {{"demo", "demo", 422}, {"bench", "bench", 422}, {"demo", "basalt-9", 422},
                 {"demo", "garnet-7", 200}, {"bench", "basalt-9", 200}},
                "fresh database, changed settings");
  }

  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal. Afterwards it holds the name of the directory that was made.
  char tmpl[] = "/tmp/orvane-service-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // The database gets a directory of its own, so removing that directory also removes whatever
  // else is written beside the file.
  const std::string db = std::string(tmpl) + "/kept.db";
  // Three starts on one database: default, changed, default again. "garnet-7" is therefore
  // refused, accepted and refused, which shows that the settings of the current start win over
  // what an earlier start stored, in both directions. The bench password is not set in the second
  // start and keeps its default.
  const std::vector<std::pair<ServiceProcess::Env, std::vector<Attempt>>> starts = {
      {{}, {{"demo", "garnet-7", 422}, {"demo", "demo", 200}, {"bench", "bench", 200}}},
      {{{"ORVANE_SERVICE_DEMO_CLASS_PASSWORD", "garnet-7"}},
       {{"demo", "demo", 422}, {"demo", "garnet-7", 200}, {"bench", "bench", 200}}},
      {{}, {{"demo", "garnet-7", 422}, {"demo", "demo", 200}}},
  };
  for (std::size_t i = 0; i < starts.size(); ++i) {
    // Declared inside the loop, so this service is gone before the next pass opens the same
    // database file.
    ServiceProcess svc({"--db", db}, true, starts[i].first);
    attempt_all(svc, starts[i].second, "same database, start " + std::to_string(i + 1));
  }
  std::error_code ec;
  // The overload with an error code does not throw, so a failed clean-up cannot fail the test.
  std::filesystem::remove_all(tmpl, ec);
}


// Each Class account sees its own businesses, in its own order: the demo account every
// permission mix, the bench account 2,000 businesses.
TEST(PasswordConnect, EachClassAccountSeesItsOwnBusinesses) {
  struct Case {
    const char* username;
    const char* password;
    int status;
    std::size_t count;
    const char* first;
    const char* last;
  };
  // The crossed passwords come first and must connect nothing. Demo comes last because the checks
  // after the loop use its connection. Bench before it also shows that a new password connection
  // replaces the old one: the directory goes from 2,000 businesses to 6.
  const std::vector<Case> cases = {
      {"demo", "bench", 422, 0, "", ""},
      {"bench", "demo", 422, 0, "", ""},
      {"bench", "bench", 200, 2000, "ABB0001", "THO2000"},
      {"demo", "demo", 200, 6, "ALP01", "FOR06"},
  };
  ServiceProcess svc;
  const auto token = sign_in(svc);
  for (const auto& c : cases) {
    const json body = {{"username", c.username}, {"password", c.password}};
    auto res = api(svc, "POST", "/api/class/connection/password", token, body.dump());
    ASSERT_TRUE(res) << c.username;
    ASSERT_EQ(res->status, c.status) << c.username << "/" << c.password;
    // A refused attempt has no directory to inspect, so the count and the codes in those cases are
    // only placeholders.
    if (c.status != 200) continue;
    auto conn = parse(api(svc, "GET", "/api/class/connection", token)->body);
    EXPECT_EQ(conn["classUsername"], c.username);
    const auto dir = parse(api(svc, "GET", "/api/class/businesses", token)->body);
    const auto& list = dir["businesses"];
    // Asserted, not just expected, because front and back below need a list with entries.
    ASSERT_EQ(list.size(), c.count) << c.username;
    EXPECT_EQ(list.front()["businessCode"], c.first) << c.username;
    EXPECT_EQ(list.back()["businessCode"], c.last) << c.username;
    // Sets drop duplicates. If two of the 2,000 businesses shared a code, the set would hold 1,999
    // and the size check after the loop would fail.
    std::set<std::string> codes;
    std::set<std::pair<bool, bool>> mixes;
    for (const auto& b : list) {
      codes.insert(b["businessCode"].get<std::string>());
      EXPECT_FALSE(b["businessName"].get<std::string>().empty());
      mixes.insert({b["permissions"]["canReadFunds"].get<bool>(),
                    b["permissions"]["canUpdateFunds"].get<bool>()});
    }
    EXPECT_EQ(codes.size(), c.count) << c.username << ": codes are unique";
    // Set equality works both ways: each of the three mixes must occur, and the fourth, update
    // without read, must not.
    EXPECT_EQ(mixes, (std::set<std::pair<bool, bool>>{{true, true}, {true, false}, {false, false}}))
        << c.username << ": every permission mix";
  }
  // The scale business of the demo account holds its 5,000 funds.
  ASSERT_EQ(api(svc, "PUT", "/api/class/business-context", token, R"({"businessCode":"DEL04"})")
                ->status, 200);
  // The funds of a business are served only while it is the selected one, so the context request
  // above has to come first.
  const auto funds = parse(api(svc, "GET", "/api/class/businesses/DEL04/funds", token)->body);
  EXPECT_EQ(funds["funds"].size(), 5000u);
  // A business of the other Class account is not in this connection.
  EXPECT_EQ(api(svc, "PUT", "/api/class/business-context", token, R"({"businessCode":"ABB0001"})")
                ->status, 404);
}

// Walks through the whole life of a connection: none, connected, removed. The directory answers
// 409, 200 and 409 again.
TEST(PasswordConnect, NotConnectedDirectoryAndDisconnect) {
  ServiceProcess svc;
  const auto token = sign_in(svc);
  auto none = api(svc, "GET", "/api/class/businesses", token);
  EXPECT_EQ(none->status, 409);
  auto conn = parse(api(svc, "GET", "/api/class/connection", token)->body);
  // Compares the whole object, so a missing, renamed or additional member fails as well. Absent
  // values are null or an empty array, and the members themselves stay present.
  EXPECT_EQ(conn, (json{{"connected", false}, {"expiresAt", nullptr}, {"scopes", json::array()},
                        {"selectedBusinessCode", nullptr}, {"reconnectRequired", false},
                        {"reconnectRequiredBusinessCodes", json::array()},
                        {"isSingleBusinessGrant", false}, {"classUsername", nullptr},
                        {"connectedAt", nullptr}, {"oauthGrants", json::array()}}));

  connect_password(svc, token);
  EXPECT_EQ(api(svc, "GET", "/api/class/businesses", token)->status, 200);
  EXPECT_EQ(api(svc, "DELETE", "/api/class/connection", token)->status, 204);
  EXPECT_EQ(parse(api(svc, "GET", "/api/class/connection", token)->body)["connected"], false);
  // The session token still works after the disconnect. What is gone is the Class connection,
  // hence 409 and not a sign-in error.
  EXPECT_EQ(api(svc, "GET", "/api/class/businesses", token)->status, 409);
}

TEST(OauthConnect, ConsentPageGrantsOneBusinessEach) {
  ServiceProcess svc;
  const auto token = sign_in(svc);
  // The return path is percent-encoded because it travels inside a query value; decoded it is
  // "/desktop-class-connected". Starting the flow connects nothing yet, it only hands out the
  // address of the consent page.
  auto start = api(svc, "POST", "/api/class/connection?returnTo=%2Fdesktop-class-connected", token);
  ASSERT_EQ(start->status, 200);
  const std::string url = parse(start->body)["authorizationUrl"];
  ASSERT_TRUE(url.starts_with(svc.base_url() + "/class/oauth/authorize?request=")) << url;

  // The consent page is a plain form listing the businesses of the Class account the
  // browser is signed in to (the demo account), and only those.
  auto c = svc.client();
  // The client already has the host, so the base address is cut off and only the path with its
  // query is requested.
  auto page = c.Get(url.substr(svc.base_url().size()));
  ASSERT_EQ(page->status, 200);
  for (const char* code : {"ALP01", "BET02", "CAS03", "DEL04", "EVE05", "FOR06"})
    EXPECT_NE(page->body.find(std::string("value=\"") + code + "\""), std::string::npos) << code;
  // A business of the bench account, which must not be offered to someone signed in to Class as
  // demo.
  EXPECT_EQ(page->body.find("value=\"ABB0001\""), std::string::npos);
  EXPECT_NE(page->body.find("Signed in to Class as demo."), std::string::npos);
  EXPECT_NE(page->body.find("name=\"decision\""), std::string::npos);

  // The form sends back the request value from the authorization address, which ties the decision
  // to the flow started above. The same form is posted twice below to show that the value works
  // once.
  const std::vector<std::pair<std::string, std::string>> form{
      {"request", query_value(url, "request")}, {"businessCode", "BET02"}, {"decision", "allow"}};
  auto allowed = post_form(svc, "/class/oauth/authorize", form);
  // With 303 the browser follows up with a GET, so the form is not posted again at the return
  // address. The outcome travels in the query of that address.
  ASSERT_EQ(allowed->status, 303);
  EXPECT_EQ(allowed->get_header_value("Location"),
            "/desktop-class-connected?status=connected&businessCode=BET02");
  // The request is single-use.
  EXPECT_EQ(post_form(svc, "/class/oauth/authorize", form)->status, 400);

  auto conn = parse(api(svc, "GET", "/api/class/connection", token)->body);
  EXPECT_EQ(conn["connected"], true);
  EXPECT_EQ(conn["isSingleBusinessGrant"], true);
  // A grant covers a business and not a Class login, so there is no username to show. The password
  // connection is the opposite: it has a username and is not a single-business grant.
  EXPECT_TRUE(conn["classUsername"].is_null());
  ASSERT_EQ(conn["oauthGrants"].size(), 1u);
  EXPECT_EQ(conn["oauthGrants"][0]["businessCode"], "BET02");
  EXPECT_EQ(conn["oauthGrants"][0]["businessName"], "Beta Partners");
  EXPECT_EQ(conn["oauthGrants"][0]["reconnectRequired"], false);

  auto dir = parse(api(svc, "GET", "/api/class/businesses", token)->body);
  ASSERT_EQ(dir["businesses"].size(), 1u);
  // The consent itself selects the business. After a password connect the active business is null
  // until the client chooses one.
  EXPECT_EQ(dir["activeBusiness"]["businessCode"], "BET02");

  // "Add another single business": a second grant adds to the directory.
  EXPECT_EQ(connect_oauth(svc, token, "ALP01"),
            "/desktop-class-connected?status=connected&businessCode=ALP01");
  dir = parse(api(svc, "GET", "/api/class/businesses", token)->body);
  EXPECT_EQ(dir["businesses"].size(), 2u);
  // The newest grant becomes the active business, and the earlier one stays in the directory.
  EXPECT_EQ(dir["activeBusiness"]["businessCode"], "ALP01");
}

TEST(OauthConnect, DenyAndBadRequests) {
  ServiceProcess svc;
  const auto token = sign_in(svc);
  // The helper returns the redirect address, or "status" with the code when the answer is not a
  // redirect. That is why results are compared as text here and below.
  const auto denied = connect_oauth(svc, token, "ALP01", "deny");
  EXPECT_TRUE(denied.starts_with("/desktop-class-connected?error=access_denied")) << denied;
  EXPECT_EQ(parse(api(svc, "GET", "/api/class/connection", token)->body)["connected"], false);

  EXPECT_EQ(connect_oauth(svc, token, "NOPE1"), "status 400") << "unknown business";
  // The code exists but belongs to the bench account. It gets the same answer as a code that does
  // not exist.
  EXPECT_EQ(connect_oauth(svc, token, "ABB0001"), "status 400") << "another Class account's";
  EXPECT_EQ(connect_oauth(svc, token, "ALP01", "maybe"), "status 400");

  // Decoded, these are "//evil.example", which a browser reads as another host, a full address on
  // another host, and a path without a leading slash. Only a path on this service may be the
  // return address, otherwise the final redirect would lead away from it.
  for (const char* return_to : {"%2F%2Fevil.example", "https%3A%2F%2Fevil.example", "evil"}) {
    auto res = api(svc, "POST", std::string("/api/class/connection?returnTo=") + return_to, token);
    EXPECT_EQ(res->status, 400) << return_to;
  }
  auto c = svc.client();
  EXPECT_EQ(c.Get("/class/oauth/authorize?request=unknown")->status, 400);
  // The description decodes to "<b>x". The page must show it as text, so the raw tag may not
  // appear and its escaped form must.
  auto page = c.Get("/desktop-class-connected?error=access_denied&error_description=%3Cb%3Ex");
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(page->body.find("<b>x"), std::string::npos);
  EXPECT_NE(page->body.find("&lt;b&gt;x"), std::string::npos);
}

// After a Class connection has expired the console shows the connect panel with both modes; a
// grant given through the OAuth mode must then replace the dead connection, whatever its kind.
TEST(OauthConnect, GrantReplacesAnExpiredConnection) {
  // Each case sets up an old connection, optionally ends it, grants ALP01 through the consent page
  // and then compares what is left. The field single_business_after tells whether the OAuth grant
  // took over or the password connection stayed in charge.
  struct Case {
    const char* name;
    bool password_first;
    const char* expire;  // "flag" (scenario control), "time" (clock past the lifetime), "none"
    bool single_business_after;
  };
  const std::vector<Case> cases = {
      {"expired password connection", true, "flag", true},
      {"password connection past its lifetime", true, "time", true},
      {"expired OAuth connection", false, "flag", true},
      {"live password connection stays", true, "none", false},
  };
  for (const auto& c : cases) {
    ServiceProcess svc({"--token-ttl-seconds", "172800"});  // outlives the 12 h password session
    const auto token = sign_in(svc);
    auto cl = svc.client();
    if (c.password_first) {
      connect_password(svc, token);
    } else {
      connect_oauth(svc, token, "EVE05");
    }
    if (std::string(c.expire) == "flag") {
      // The body names no e-mail here, unlike the expiry test in the controls tests, and the
      // connection of this user expires all the same.
      ASSERT_EQ(cl.Post("/__test/class/expire", "{}", "application/json")->status, 200) << c.name;
    } else if (std::string(c.expire) == "time") {
      // 12 × 3600 × 1000 is 43,200,000 ms, the full lifetime of a password connection. The sign-in
      // token was given 48 hours above, so it outlives the jump and the 409 below can only come
      // from the Class connection.
      ASSERT_EQ(cl.Post("/__test/clock", json{{"advanceMs", 12LL * 3600 * 1000}}.dump(),
                        "application/json")->status, 200) << c.name;
    }
    // Proves the starting point: the old connection must really be refused, or the grant below
    // would have nothing to replace.
    if (std::string(c.expire) != "none") {
      const auto refused = api(svc, "GET", "/api/class/businesses", token);
      ASSERT_EQ(refused->status, 409) << c.name;
    }

    EXPECT_EQ(connect_oauth(svc, token, "ALP01"),
              "/desktop-class-connected?status=connected&businessCode=ALP01") << c.name;

    const auto conn = parse(api(svc, "GET", "/api/class/connection", token)->body);
    EXPECT_EQ(conn["connected"], true) << c.name;
    EXPECT_EQ(conn["reconnectRequired"], false) << c.name;
    EXPECT_EQ(conn["isSingleBusinessGrant"], c.single_business_after) << c.name;
    // One expected value serves both checks, because the username is null exactly when the
    // connection rests on single-business grants.
    EXPECT_EQ(conn["classUsername"].is_null(), c.single_business_after) << c.name;

    const auto res = api(svc, "GET", "/api/class/businesses", token);
    ASSERT_EQ(res->status, 200) << c.name << ": " << res->body;
    const auto dir = parse(res->body);
    // Holds in the live password case too: the grant selects its business although the connection
    // keeps its kind.
    EXPECT_EQ(dir["activeBusiness"]["businessCode"], "ALP01") << c.name;
    std::vector<std::string> codes;
    for (const auto& b : dir["businesses"]) codes.push_back(b["businessCode"]);
    if (!c.single_business_after) {
      EXPECT_EQ(codes.size(), 6u) << c.name;  // the password connection still gives them all
    } else if (c.password_first) {
      EXPECT_EQ(codes, (std::vector<std::string>{"ALP01"})) << c.name;
    } else {
      // The old OAuth grant is kept and usable again beside the new one. EVE05 was granted first
      // yet comes second, so the list does not follow the order of the grants.
      EXPECT_EQ(codes, (std::vector<std::string>{"ALP01", "EVE05"})) << c.name;
    }
    // A connection that looks right could still be refused on use, so the test ends by selecting
    // the business and reading its funds.
    EXPECT_EQ(api(svc, "PUT", "/api/class/business-context", token, R"({"businessCode":"ALP01"})")
                  ->status, 200) << c.name;
    EXPECT_EQ(api(svc, "GET", "/api/class/businesses/ALP01/funds", token)->status, 200) << c.name;
  }
}
