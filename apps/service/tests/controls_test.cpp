// Scenario controls under /__test: injected failures, delays, Class expiry, grants, approval.
#include <gtest/gtest.h>

#include <chrono>

#include "service_process.hpp"

using namespace orvane::service::testing;

namespace {

// Sends no session token, since the controls do not need a sign-in. A request without an answer
// becomes 0, which equals no HTTP status, so the caller's comparison fails instead of reading an
// empty result.
int control(const ServiceProcess& svc, const std::string& path, const json& body) {
  auto res = api(svc, "POST", path, "", body.dump());
  return res ? res->status : 0;
}

std::string lower(std::string s) {
  // The cast to unsigned char is required: std::tolower is undefined for negative values, and a
  // plain char can be negative for bytes above 127.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST(Faults, PresetsAnswerTheNextMatchingRequests) {
  // The field body_contains is searched in a lower-cased body, so it must be written in lower
  // case. A null code means that the preset's code is not checked.
  struct Case {
    const char* preset;
    int status;
    const char* content_type;
    const char* body_contains;  // lower-case
    const char* code;
  };
  const std::vector<Case> cases = {
      {"unauthorized", 401, "application/json", "\"unauthorized\"", nullptr},
      {"step_up", 403, "application/json", "recent sign-in", "step_up_required"},
      {"invite_only", 403, "application/json", "invite-only", "invite_only"},
      {"class_expired", 409, "application/json", "class session expired; reconnect", nullptr},
      {"class_password_expired", 409, "application/json", "class password session expired",
       nullptr},
      {"grant_reconnect", 409, "application/json", "must be reconnected for this business",
       nullptr},
      {"server_error_html", 500, "text/html", "<html", nullptr},
  };
  ServiceProcess svc;
  const auto token = sign_in(svc);
  // The connection and the selected business make the funds request succeed by itself. Any other
  // status in the loop must then come from the fault, and the 200 at the end of each pass means
  // that the fault is used up.
  connect_password(svc, token);
  ASSERT_EQ(api(svc, "PUT", "/api/class/business-context", token,
                R"({"businessCode":"ALP01"})")->status, 200);
  const std::string funds = "/api/class/businesses/ALP01/funds";

  for (const auto& c : cases) {
    // The single star stands for one path segment, here the business code. The count of 2 is spent
    // only by matching requests, so the two requests that follow must not use it up.
    ASSERT_EQ(control(svc, "/__test/faults", {{"method", "GET"},
                                              {"path", "/api/class/businesses/*/funds"},
                                              {"count", 2},
                                              {"preset", c.preset}}), 201) << c.preset;
    // Other methods and paths are not affected.
    EXPECT_EQ(api(svc, "GET", "/me", token)->status, 200) << c.preset;
    // This path is one segment longer than the pattern. A pattern has to match the whole path and
    // not just its beginning.
    EXPECT_EQ(api(svc, "GET", funds + "/ALPSF0001", token)->status, 200) << c.preset;
    for (int i = 0; i < 2; ++i) {
      auto res = api(svc, "GET", funds, token);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status) << c.preset;
      EXPECT_TRUE(res->get_header_value("Content-Type").starts_with(c.content_type)) << c.preset;
      // The HTML preset is not JSON, so the text is searched in the raw body. Only presets with a
      // code are parsed.
      EXPECT_NE(lower(res->body).find(c.body_contains), std::string::npos)
          << c.preset << ": " << res->body;
      if (c.code) {
        EXPECT_EQ(parse(res->body)["code"], c.code) << c.preset;
      }
    }
    // The third request gets the normal answer. Each preset therefore starts with no fault left
    // over from the one before.
    EXPECT_EQ(api(svc, "GET", funds, token)->status, 200) << c.preset << " after two uses";
  }
}

TEST(Faults, CustomResponsesPatternsAndClearing) {
  ServiceProcess svc;
  const auto token = sign_in(svc);
  ASSERT_EQ(control(svc, "/__test/faults", {{"method", "*"}, {"path", "/api/**"}, {"count", 1},
                                            {"status", 418}, {"body", {{"error", "Teapot"}}}}),
            201);
  auto res = api(svc, "DELETE", "/api/class/connection", token);
  EXPECT_EQ(res->status, 418);
  EXPECT_EQ(parse(res->body), (json{{"error", "Teapot"}}));

  // A fault also applies before sign-in checks, e.g. to the code exchange.
  ASSERT_EQ(control(svc, "/__test/faults", {{"path", "/auth/bridge/exchange"},
                                            {"status", 500}, {"bodyText", "boom"}}), 201);
  // The code and verifier are made up and would not pass the exchange. The answer is still the
  // injected one, which shows that the fault is applied first. No method was given in the fault,
  // and it matches this POST.
  auto ex = api(svc, "POST", "/auth/bridge/exchange", "", R"({"code":"x","code_verifier":"y"})");
  EXPECT_EQ(ex->status, 500);
  EXPECT_EQ(ex->body, "boom");

  ASSERT_EQ(control(svc, "/__test/faults", {{"path", "/me"}, {"count", 5},
                                            {"preset", "unauthorized"}}), 201);
  // Clearing happens while all five uses are left. Without it the next request would get 401.
  EXPECT_EQ(api(svc, "DELETE", "/__test/faults", "")->status, 204);
  EXPECT_EQ(api(svc, "GET", "/me", token)->status, 200) << "cleared";

  // In order: a path without a leading slash, an unknown preset, no answer to give at all, a
  // status below 100, and a count of zero, which could never apply.
  for (const json& bad : {json{{"path", "me"}, {"preset", "step_up"}},
                          json{{"path", "/me"}, {"preset", "nope"}},
                          json{{"path", "/me"}},
                          json{{"path", "/me"}, {"status", 99}},
                          json{{"path", "/me"}, {"preset", "step_up"}, {"count", 0}}})
    EXPECT_EQ(control(svc, "/__test/faults", bad), 400) << bad.dump();
}

TEST(Delays, AddLatencyToMatchingRequests) {
  ServiceProcess svc;
  const auto token = sign_in(svc);
  ASSERT_EQ(control(svc, "/__test/delays", {{"method", "GET"}, {"path", "/me"},
                                            {"delayMs", 400}, {"count", 1}}), 201);
  // A steady clock is not moved by changes to the system time. Only the lower bound is checked, as
  // the upper one would depend on how busy the machine is.
  const auto start = std::chrono::steady_clock::now();
  auto res = api(svc, "GET", "/me", token);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(res->status, 200);
  EXPECT_GE(elapsed, std::chrono::milliseconds(400));
  // A delay of zero would have no effect, so it is refused as a mistake in the request.
  EXPECT_EQ(control(svc, "/__test/delays", {{"path", "/me"}, {"delayMs", 0}}), 400);
  EXPECT_EQ(api(svc, "DELETE", "/__test/delays", "")->status, 204);
}

TEST(ClassExpiry, ExpiredConnectionAnswersTheReconnectText) {
  struct Case {
    const char* kind;
    const char* text;
  };
  // The two kinds of connection have different texts because the user has to do different things:
  // enter a username and password again, or go through the consent page.
  for (const Case c : {Case{"password",
                            "Class password session expired. Reconnect with username and password."},
                       Case{"oauth", "Class session expired; reconnect Class to continue."}}) {
    // A fresh service per kind, so the second pass does not start with the connection of the
    // first.
    ServiceProcess svc;
    const auto token = sign_in(svc);
    // The second user is connected as well and is the control: expiry with an e-mail must leave
    // this connection alone.
    const auto other = sign_in(svc, "other@example.test");
    if (std::string(c.kind) == "password") {
      connect_password(svc, token);
    } else {
      connect_oauth(svc, token, "ALP01");
    }
    connect_password(svc, other);
    ASSERT_EQ(control(svc, "/__test/class/expire", {{"email", kDemoEmail}}), 200);

    // No business was selected after the password connect, and fund requests without one normally
    // get 403. Here the funds path must answer 409, so expiry is checked before the selected
    // business.
    for (const auto& [method, path, body] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"GET", "/api/class/businesses", ""},
             {"PUT", "/api/class/business-context", R"({"businessCode":"ALP01"})"},
             {"GET", "/api/class/businesses/ALP01/funds", ""}}) {
      auto res = api(svc, method, path, token, body);
      EXPECT_EQ(res->status, 409) << c.kind << " " << path;
      EXPECT_EQ(parse(res->body)["error"], c.text) << c.kind << " " << path;
    }
    auto conn = parse(api(svc, "GET", "/api/class/connection", token)->body);
    // The expired connection is still on record and marked for reconnecting. A removed one would
    // answer false here.
    EXPECT_EQ(conn["reconnectRequired"], true);
    // Only the named user's connection expired.
    EXPECT_EQ(api(svc, "GET", "/api/class/businesses", other)->status, 200) << c.kind;
    // Connecting again repairs it.
    if (std::string(c.kind) == "password") {
      connect_password(svc, token);
    } else {
      connect_oauth(svc, token, "ALP01");
    }
    EXPECT_EQ(api(svc, "GET", "/api/class/businesses", token)->status, 200) << c.kind;
  }
}

TEST(GrantReconnect, MarkedGrantsAreListedAndRefused) {
  // Two grants are needed: ALP01 gets the mark, and EVE05 shows that the mark applies to one grant
  // and not to the whole connection.
  ServiceProcess svc;
  const auto token = sign_in(svc);
  connect_oauth(svc, token, "ALP01");
  connect_oauth(svc, token, "EVE05");
  ASSERT_EQ(control(svc, "/__test/class/reconnect-required",
                    {{"email", kDemoEmail}, {"businessCodes", {"ALP01"}}}), 200);

  auto dir = parse(api(svc, "GET", "/api/class/businesses", token)->body);
  EXPECT_EQ(dir["reconnectRequiredBusinesses"],
            (json::array({{{"businessCode", "ALP01"}, {"businessName", "Alpha Holdings"}}})));
  auto conn = parse(api(svc, "GET", "/api/class/connection", token)->body);
  EXPECT_EQ(conn["reconnectRequiredBusinessCodes"], json::array({"ALP01"}));

  // Selecting a marked business is still allowed, and only reading its funds is refused. Without
  // this step the read would fail with 403 for the wrong business and the mark would go untested.
  ASSERT_EQ(api(svc, "PUT", "/api/class/business-context", token,
                R"({"businessCode":"ALP01"})")->status, 200);
  auto refused = api(svc, "GET", "/api/class/businesses/ALP01/funds", token);
  EXPECT_EQ(refused->status, 409);
  EXPECT_NE(lower(parse(refused->body)["error"]).find("must be reconnected for this business"),
            std::string::npos);
  ASSERT_EQ(api(svc, "PUT", "/api/class/business-context", token,
                R"({"businessCode":"EVE05"})")->status, 200);
  EXPECT_EQ(api(svc, "GET", "/api/class/businesses/EVE05/funds", token)->status, 200);

  // A new consent for the business clears the mark.
  connect_oauth(svc, token, "ALP01");
  dir = parse(api(svc, "GET", "/api/class/businesses", token)->body);
  EXPECT_TRUE(dir["reconnectRequiredBusinesses"].empty());
}

TEST(InviteOnly, UnapprovedUserIsRefusedEverywhere) {
  ServiceProcess svc;
  const auto token = sign_in(svc);
  // Fetched while the user is still approved and kept for later, so that approval can be withdrawn
  // between the sign-in and the exchange of the code.
  const auto pending_code = sign_in_code(svc, kDemoEmail).code;
  ASSERT_EQ(control(svc, "/__test/users/approval", {{"email", kDemoEmail}, {"approved", false}}),
            200);

  // The session was valid a moment ago. Approval is therefore checked on each request with a token
  // and not just at sign-in.
  auto me = api(svc, "GET", "/me", token);
  EXPECT_EQ(me->status, 403);
  EXPECT_NE(lower(parse(me->body)["error"]).find("invite-only"), std::string::npos);

  auto exchange = api(svc, "POST", "/auth/bridge/exchange", "",
                      json{{"code", pending_code}, {"code_verifier", kRfcVerifier}}.dump());
  // The code was issued properly and the verifier belongs to it, so the refusal comes from the
  // withdrawn approval alone.
  EXPECT_EQ(exchange->status, 403);

  auto page = sign_in_code(svc, kDemoEmail);
  // The sign-in page reports the refusal as a redirect with an error in the query, and the code
  // stays empty. The status is asserted first because the address is read from that redirect.
  ASSERT_EQ(page.status, 303);
  EXPECT_TRUE(page.code.empty());
  EXPECT_EQ(query_value(page.location, "error"), "access_denied");
  EXPECT_NE(lower(query_value(page.location, "error_description")).find("invite-only"),
            std::string::npos);

  // An e-mail can be refused before its first sign-in.
  ASSERT_EQ(control(svc, "/__test/users/approval",
                    {{"email", "Someone@Example.test"}, {"approved", false}}), 200);
  EXPECT_EQ(query_value(sign_in_code(svc, "someone@example.test").location, "error"),
            "access_denied");

  ASSERT_EQ(control(svc, "/__test/users/approval", {{"email", kDemoEmail}, {"approved", true}}),
            200);
  // The old token works again. Withdrawing approval blocks a session but does not end it.
  EXPECT_EQ(api(svc, "GET", "/me", token)->status, 200);
}

TEST(TestControls, AbsentWithoutTheFlag) {
  // The controls change what other users get, so a service started without them must not have the
  // routes at all: 404, not 400 or 403.
  ServiceProcess svc({}, /*test_controls=*/false);
  const auto token = sign_in(svc);
  for (const char* path : {"/__test/faults", "/__test/delays", "/__test/class/expire",
                           "/__test/class/reconnect-required", "/__test/users/approval",
                           "/__test/clock"}) {
    // One body carries members for several controls, so a route that did exist could accept it and
    // would not hide behind a bad request.
    auto res = api(svc, "POST", path, "", R"({"path":"/me","preset":"unauthorized","advanceMs":1})");
    EXPECT_EQ(res->status, 404) << path;
  }
  // Had the first request been accepted, this would answer 401.
  EXPECT_EQ(api(svc, "GET", "/me", token)->status, 200);
}
