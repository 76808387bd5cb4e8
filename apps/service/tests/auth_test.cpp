// Sign-in: the development sign-in page, the PKCE code exchange, bearer tokens, /me.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "service_process.hpp"

using namespace orvane::service::testing;

namespace {

// Wall-clock time in Unix milliseconds, read in the test process. advance_clock moves the
// service's time and not this one, so comparing the two makes sense only in a test that has not
// advanced the clock.
std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Trades a sign-in code for a token. The default verifier is the partner of kRfcChallenge, so a
// caller names one only to make the exchange fail. The result is empty when no response arrived,
// which is why callers assert on it before reading the status.
httplib::Result exchange_code(const ServiceProcess& svc, const std::string& code,
                         const std::string& verifier = kRfcVerifier) {
  auto c = svc.client();
  return c.Post("/auth/bridge/exchange", json{{"code", code}, {"code_verifier", verifier}}.dump(),
                "application/json");
}

// Moves the service's clock forward, so expiry can be tested without waiting. Calls add up:
// 599'000 followed by 1'000 puts the service 600 s ahead. The ASSERT macros need a void function,
// and a failure here leaves this helper but does not stop the calling test.
void advance_clock(const ServiceProcess& svc, std::int64_t ms) {
  auto c = svc.client();
  auto res = c.Post("/__test/clock", json{{"advanceMs", ms}}.dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
}

// Binary mode keeps the bytes as stored, since the database files are not text. A file that cannot
// be opened yields an empty string, not an error.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

TEST(Exchange, RightVerifierGivesTokenThatOpensMe) {
  ServiceProcess svc;
  // The capitals and the trailing space are there on purpose, for the e-mail check on the profile
  // further down.
  auto code = sign_in_code(svc, "Demo@Orvane.test ", kRfcChallenge, "st-1");
  ASSERT_EQ(code.status, 303);
  EXPECT_TRUE(code.location.starts_with("http://127.0.0.1:8976/callback?")) << code.location;
  EXPECT_EQ(query_value(code.location, "state"), "st-1");
  ASSERT_FALSE(code.code.empty());

  // Taken before the request, so the service's issue time lies between this value and the now_ms()
  // call after the response. Adding twelve hours (43,200,000 ms) to both ends brackets the expiry
  // without a guessed tolerance.
  const auto before = now_ms();
  auto res = exchange_code(svc, code.code);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto body = parse(res->body);
  const std::string token = body["access_token"];
  // Stops the test on a short token: the search of the database files below proves something only
  // for a long, distinctive string, and an empty one would match at offset 0.
  ASSERT_GE(token.size(), 40u);
  const auto twelve_hours = 12LL * 3600 * 1000;
  EXPECT_GE(body["expires_at_ms"].get<std::int64_t>(), before + twelve_hours);
  EXPECT_LE(body["expires_at_ms"].get<std::int64_t>(), now_ms() + twelve_hours);
  EXPECT_TRUE(body["avatar_url"].get<std::string>().starts_with(svc.base_url() + "/avatars/"));

  auto c = svc.client();
  auto me = c.Get("/me", bearer(token));
  ASSERT_TRUE(me);
  ASSERT_EQ(me->status, 200);
  auto profile = parse(me->body);
  EXPECT_EQ(profile["email"], "demo@orvane.test");  // typed e-mail is normalised
  EXPECT_EQ(profile["displayName"], "Demo Operator");
  EXPECT_EQ(profile["isFirstLogin"], true);
  EXPECT_TRUE(profile["lastLoginAt"].is_string());

  // Neither the token nor the code is kept in clear anywhere in the database files.
  std::string files;
  // Reads the whole directory because SQLite can hold recent writes in a journal or write-ahead
  // log beside the main file, where a clear-text value could also end up.
  for (const auto& e : std::filesystem::directory_iterator(svc.temp_dir()))
    files += read_all(e.path());
  EXPECT_EQ(files.find(token), std::string::npos);
  EXPECT_EQ(files.find(code.code), std::string::npos);
}

TEST(Exchange, RejectsBadRequestsWith400) {
  struct Case {
    const char* name;
    std::string body;
  };
  ServiceProcess svc;
  // Kept in a variable because it is used twice: the first case spends it with a wrong verifier,
  // and the retry after the loop shows that it stays spent.
  const auto wrong_verifier = sign_in_code(svc, kDemoEmail).code;
  // The codes are issued while this table is built, before any case runs. Each case that tests the
  // verifier has its own code, so its 400 cannot come from a code that an earlier case used up.
  // The 43 letters meet PKCE's minimum verifier length, so that case fails on the mismatch and not
  // on the format.
  const std::vector<Case> cases = {
      {"wrong verifier", json{{"code", wrong_verifier},
                              {"code_verifier", std::string(43, 'a')}}.dump()},
      {"unknown code", json{{"code", "not-a-code"}, {"code_verifier", kRfcVerifier}}.dump()},
      {"challenge sent as verifier",
       json{{"code", sign_in_code(svc, kDemoEmail).code}, {"code_verifier", kRfcChallenge}}.dump()},
      {"verifier with bad characters",
       json{{"code", sign_in_code(svc, kDemoEmail).code},
            {"code_verifier", std::string(kRfcVerifier) + "!"}}.dump()},
      {"missing verifier", json{{"code", sign_in_code(svc, kDemoEmail).code}}.dump()},
      {"numeric code", json{{"code", 12}, {"code_verifier", kRfcVerifier}}.dump()},
      {"malformed JSON", "{\"code\": "},
      {"JSON list", "[]"},
      {"empty body", ""},
  };
  for (const auto& c : cases) {
    auto cl = svc.client();
    auto res = cl.Post("/auth/bridge/exchange", c.body, "application/json");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 400) << c.name;
    auto body = parse(res->body);
    // Even a body that is not JSON at all must be answered with a JSON object holding an error
    // text.
    EXPECT_TRUE(body.is_object() && body["error"].is_string()) << c.name << ": " << res->body;
    EXPECT_FALSE(body.contains("access_token")) << c.name;
  }
  // A failed attempt uses the code up: the right verifier no longer helps.
  auto retry = exchange_code(svc, wrong_verifier);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->status, 400);
}

TEST(Exchange, CodeIsSingleUse) {
  ServiceProcess svc;
  const auto code = sign_in_code(svc, kDemoEmail).code;
  auto first = exchange_code(svc, code);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  // Same code and same correct verifier as before, so the earlier use is the one thing that can
  // turn the answer into a 400.
  auto second = exchange_code(svc, code);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 400);
  EXPECT_EQ(parse(second->body)["error"], "Sign-in code was invalid or expired.");
}

TEST(Exchange, CodeExpiresAfterItsLifetime) {
  ServiceProcess svc;  // default lifetime: 60 s
  const auto fresh = sign_in_code(svc, kDemoEmail).code;
  // Leaves one second of the lifetime for the exchange itself.
  advance_clock(svc, 59'000);
  auto ok = exchange_code(svc, fresh);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << "a 59 s old code is still valid";

  // The first code was spent by its successful exchange, so a second is needed. It is issued on
  // the already advanced clock and its 60 s count from there, which is why the next step is a full
  // 60'000 and not the missing 1'000.
  const auto stale = sign_in_code(svc, kDemoEmail).code;
  advance_clock(svc, 60'000);
  auto expired = exchange_code(svc, stale);
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 400) << "a 60 s old code has expired";
}

TEST(Exchange, CodeLifetimeOption) {
  // The option is in seconds and the clock control in milliseconds: 5 here matches 5'000 below.
  ServiceProcess svc({"--code-ttl-seconds", "5"});
  const auto code = sign_in_code(svc, kDemoEmail).code;
  advance_clock(svc, 5'000);
  auto res = exchange_code(svc, code);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

TEST(BearerTokens, EveryApiRouteAnswers401WithoutAValidToken) {
  ServiceProcess svc;
  const std::string token = sign_in(svc);
  ASSERT_FALSE(token.empty());

  struct Route {
    const char* method;
    const char* path;
  };
  // Written out by hand, so a new route that needs a token must be added here to be covered. With
  // five credentials and eleven routes the loops send 55 requests.
  const std::vector<Route> routes = {
      {"GET", "/me"},
      {"DELETE", "/me"},
      {"GET", "/api/class/connection"},
      {"POST", "/api/class/connection"},
      {"DELETE", "/api/class/connection"},
      {"POST", "/api/class/connection/password"},
      {"GET", "/api/class/businesses"},
      {"PUT", "/api/class/business-context"},
      {"GET", "/api/class/businesses/ALP01/funds"},
      {"GET", "/api/class/businesses/ALP01/funds/ALPSF0001"},
      {"PATCH", "/api/class/businesses/ALP01/funds/ALPSF0001"},
  };
  // Two cases carry the live token under the wrong scheme or with none, so they fail on the form
  // of the header alone. The "x" prefix makes a token of plausible shape that was not issued.
  const std::vector<std::pair<const char*, httplib::Headers>> credentials = {
      {"no header", {}},
      {"empty bearer", {{"Authorization", "Bearer "}}},
      {"other scheme", {{"Authorization", "Basic " + token}}},
      {"unknown token", bearer("x" + token)},
      {"token without scheme", {{"Authorization", token}}},
  };
  auto c = svc.client();
  for (const auto& [what, headers] : credentials) {
    for (const auto& r : routes) {
      httplib::Request req;
      req.method = r.method;
      req.path = r.path;
      req.headers = headers;
      // One body holds the fields of several routes, so a refusal is not owed to missing input.
      // Reading the body before checking the token would show up as another status than 401.
      req.body = R"({"businessCode":"ALP01","fields":{},"username":"demo","password":"demo"})";
      // Set after the headers are assigned, because that assignment replaces the whole map and
      // would drop it.
      req.set_header("Content-Type", "application/json");
      auto res = c.send(req);
      ASSERT_TRUE(res) << what << " " << r.path;
      EXPECT_EQ(res->status, 401) << what << " " << r.method << " " << r.path;
      // The extra parentheses keep the preprocessor from splitting the braces at their comma into
      // more macro arguments. Comparing the whole body also rules out additional fields.
      EXPECT_EQ(parse(res->body), (json{{"error", "Unauthorized"}})) << what << " " << r.path;
    }
  }
  // The real token still works afterwards (DELETE /me above was refused).
  auto me = c.Get("/me", bearer(token));
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
}

TEST(BearerTokens, TokenExpiresAfterTheConfiguredLifetime) {
  ServiceProcess svc({"--token-ttl-seconds", "600"});
  auto code = sign_in_code(svc, kDemoEmail).code;
  auto res = exchange_code(svc, code);
  ASSERT_TRUE(res);
  auto body = parse(res->body);
  const std::string token = body["access_token"];
  auto c = svc.client();
  // One second short of the 600 s lifetime the token still works; the further 1'000 ms below bring
  // the total to 600'000 and end it.
  advance_clock(svc, 599'000);
  EXPECT_EQ(c.Get("/me", bearer(token))->status, 200);
  advance_clock(svc, 1'000);
  auto late = c.Get("/me", bearer(token));
  EXPECT_EQ(late->status, 401);
  EXPECT_EQ(parse(late->body)["error"], "Unauthorized");
}

TEST(Account, NewEmailCreatesUserAndDeleteRemovesEverything) {
  ServiceProcess svc;
  const std::string token = sign_in(svc, "new.person@example.test");
  ASSERT_FALSE(token.empty());
  auto c = svc.client();
  auto me = c.Get("/me", bearer(token));
  ASSERT_EQ(me->status, 200);
  // Kept to show later that signing in again creates another account and does not revive this one.
  const auto first_id = parse(me->body)["id"].get<std::string>();
  EXPECT_EQ(parse(me->body)["email"], "new.person@example.test");
  EXPECT_TRUE(parse(me->body)["displayName"].is_null());

  // Gives the account a Class connection, so that its absence after the second sign-in means
  // something.
  auto connect = c.Post("/api/class/connection/password", bearer(token),
                        R"({"username":"demo","password":"demo"})", "application/json");
  ASSERT_EQ(connect->status, 200);

  auto del = c.Delete("/me", bearer(token));
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 204);
  EXPECT_EQ(c.Get("/me", bearer(token))->status, 401) << "tokens go with the account";

  // Signing in again makes a new account without the old Class connection.
  const std::string again = sign_in(svc, "new.person@example.test");
  auto me2 = parse(c.Get("/me", bearer(again))->body);
  EXPECT_NE(me2["id"], first_id);
  EXPECT_EQ(me2["isFirstLogin"], true);
  EXPECT_EQ(parse(c.Get("/api/class/connection", bearer(again))->body)["connected"], false);
}

// The web site's session cookie that a sign-in on its page set, as "name=value".
std::string web_session_cookie(const ServiceProcess& svc, const std::string& email) {
  auto res = post_form(svc, "/desktop-auth",
                       {{"flow", "sign-in"}, {"state", "s"}, {"code_challenge", kRfcChallenge},
                        {"port", "8976"}, {"email", email}, {"action", "continue"}});
  const std::string set = res ? res->get_header_value("Set-Cookie") : "";
  return set.substr(0, set.find(';'));
}

// Tells whether the cookie still opens a session, by looking for the e-mail in the account page. A
// failed request also gives false, so check for true while the session exists before relying on
// false after it has gone.
bool account_page_knows(const ServiceProcess& svc, const std::string& cookie, const std::string& email) {
  auto page = svc.client().Get("/desktop-account", {{"Cookie", cookie}});
  return page && page->body.find(email) != std::string::npos;
}

// Gives one user two tokens, a web session, an OAuth grant and a business context, and a second
// user a password connection. After the first user is deleted, all of the first set must be gone
// and the second user's data must be intact.
TEST(Account, DeletionTakesEverySessionAndTheClassConnectionOfThatUserOnly) {
  ServiceProcess svc;
  const std::string token = sign_in(svc, kDemoEmail);
  const std::string second_token = sign_in(svc, kDemoEmail);
  const std::string cookie = web_session_cookie(svc, kDemoEmail);
  ASSERT_TRUE(account_page_knows(svc, cookie, kDemoEmail));
  ASSERT_EQ(connect_oauth(svc, token, "ALP01"), "/desktop-class-connected?status=connected&businessCode=ALP01");
  ASSERT_EQ(api(svc, "PUT", "/api/class/business-context", token, R"({"businessCode":"ALP01"})")->status, 200);
  const std::string other = sign_in(svc, "other.person@example.test");
  connect_password(svc, other);

  // A refused deletion (a scenario control answers it) deletes nothing.
  ASSERT_EQ(api(svc, "POST", "/__test/faults", "",
                R"({"method":"DELETE","path":"/me","preset":"step_up"})")->status, 201);
  // The fault answers this one request: the 403 comes from it, and the same call repeated below
  // reaches the real deletion and gets 204.
  EXPECT_EQ(api(svc, "DELETE", "/me", token)->status, 403);
  EXPECT_EQ(api(svc, "GET", "/me", token)->status, 200);

  EXPECT_EQ(api(svc, "DELETE", "/me", token)->status, 204);
  for (const auto& t : {token, second_token}) {
    EXPECT_EQ(api(svc, "GET", "/me", t)->status, 401);
    EXPECT_EQ(api(svc, "GET", "/api/class/connection", t)->status, 401);
  }
  EXPECT_FALSE(account_page_knows(svc, cookie, kDemoEmail)) << "the web site's session went too";
  EXPECT_EQ(api(svc, "DELETE", "/me", token)->status, 401) << "nothing left to delete";

  // The same e-mail signs in to a new, empty account; the other user keeps theirs.
  const std::string again = sign_in(svc, kDemoEmail);
  const auto connection = parse(api(svc, "GET", "/api/class/connection", again)->body);
  EXPECT_EQ(connection["connected"], false);
  EXPECT_TRUE(connection["oauthGrants"].empty());
  // A 409 and not a 401: the new token is valid, but the account has no Class connection through
  // which to read funds.
  EXPECT_EQ(api(svc, "GET", "/api/class/businesses/ALP01/funds", again)->status, 409);
  EXPECT_EQ(parse(api(svc, "GET", "/me", other)->body)["email"], "other.person@example.test");
  EXPECT_EQ(parse(api(svc, "GET", "/api/class/connection", other)->body)["connected"], true);
}

TEST(SignInPage, ValidatesItsParameters) {
  ServiceProcess svc;
  struct Case {
    const char* name;
    std::string query;
    int status;
  };
  // Holds everything but the port, so the cases built on it differ in that value alone.
  const std::string ok = std::string("flow=sign-in&state=abc&code_challenge=") + kRfcChallenge;
  const std::vector<Case> cases = {
      {"valid", ok + "&port=8976", 200},
      {"valid sign-up", "flow=sign-up&state=abc&code_challenge=" + std::string(kRfcChallenge) +
                            "&port=1", 200},
      {"port 65535", ok + "&port=65535", 200},
      {"port 0", ok + "&port=0", 400},
      {"port 65536", ok + "&port=65536", 400},
      {"port negative", ok + "&port=-1", 400},
      {"port with host", ok + "&port=8976%40evil.example", 400},
      {"port with path", ok + "&port=8976%2Fx", 400},
      {"port missing", ok, 400},
      {"no state", "flow=sign-in&code_challenge=" + std::string(kRfcChallenge) + "&port=8976",
       400},
      {"short challenge", "flow=sign-in&state=abc&code_challenge=abc&port=8976", 400},
      {"padded challenge", "flow=sign-in&state=abc&code_challenge=" +
                               std::string(kRfcChallenge).substr(0, 42) + "%3D&port=8976", 400},
      {"unknown flow", "flow=admin&state=abc&code_challenge=" + std::string(kRfcChallenge) +
                           "&port=8976", 400},
  };
  auto c = svc.client();
  for (const auto& k : cases) {
    auto res = c.Get("/desktop-auth?" + k.query);
    ASSERT_TRUE(res) << k.name;
    EXPECT_EQ(res->status, k.status) << k.name;
    // Ties the form to the status: a refused request must not offer a form that could still be
    // submitted.
    const bool has_form = res->body.find("<form") != std::string::npos;
    EXPECT_EQ(has_form, k.status == 200) << k.name;
  }
  // The POST side checks the same parameters: no redirect for a bad port.
  auto bad = sign_in_code(svc, kDemoEmail, kRfcChallenge, "s", 70000);
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.location.empty());
}

TEST(SignInPage, EchoedValuesAreEscaped) {
  ServiceProcess svc;
  auto c = svc.client();
  // The leading quote and bracket would close an HTML attribute and its tag if the page echoed
  // them unchanged.
  const std::string state = "a\"><script>alert(1)</script>";
  auto res = c.Get("/desktop-auth?flow=sign-in&code_challenge=" + std::string(kRfcChallenge) +
                   "&port=8976&state=" + httplib::detail::encode_query_param(state));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  // Holds for the page as a whole, so adding a plain <script> tag to the page itself would also
  // fail this check.
  EXPECT_EQ(res->body.find("<script>"), std::string::npos);
  EXPECT_NE(res->body.find("a&quot;&gt;&lt;script&gt;"), std::string::npos);

  // An invalid e-mail re-renders the form with the typed text escaped.
  auto typed = sign_in_code(svc, "<b>not-an-email", kRfcChallenge, "s");
  EXPECT_EQ(typed.status, 400);
  EXPECT_TRUE(typed.code.empty());
}

TEST(SignInPage, CancelRedirectsWithErrorAndNoCode) {
  ServiceProcess svc;
  // The state decodes to "s&t=1". Its & and = must be encoded again in the redirect, or the
  // callback would read a separate parameter t. The empty e-mail shows that cancelling does not
  // depend on one.
  const std::string form = std::string("flow=sign-in&state=s%26t%3D1&code_challenge=") +
                           kRfcChallenge + "&port=8976&email=&action=cancel";
  // Written as raw HTTP so that the Location header can be checked as sent, encoding included.
  // Content-Length is computed from the form, so the form can change freely, and "Connection:
  // close" makes the server end the connection after its answer.
  const auto raw = raw_exchange(svc, "POST /desktop-auth HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Content-Type: application/x-www-form-urlencoded\r\n"
                                     "Content-Length: " + std::to_string(form.size()) +
                                     "\r\nConnection: close\r\n\r\n" + form);
  ASSERT_TRUE(raw.starts_with("HTTP/1.1 303")) << raw;
  const auto loc = raw_header(raw, "Location");
  EXPECT_TRUE(loc.starts_with("http://127.0.0.1:8976/callback?state=s%26t%3D1&")) << loc;
  EXPECT_EQ(query_value(loc, "state"), "s&t=1") << loc;
  EXPECT_EQ(query_value(loc, "error"), "access_denied");
  EXPECT_FALSE(query_value(loc, "error_description").empty());
  EXPECT_TRUE(query_value(loc, "code").empty());
}
