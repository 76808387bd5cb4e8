// JSON API: code exchange, profile, Class connection, businesses and funds.
#include <algorithm>

#include <orvane/json.hpp>

#include "app.hpp"
#include "class_credentials.hpp"
#include "crypto.hpp"
#include "messages.hpp"
#include "seed.hpp"

namespace orvane::service {

namespace {

// The LL suffix makes the whole product 64-bit: 12 * 3600 * 1000 is 43,200,000 ms, added to the
// clock's milliseconds when a password connection is stored.
constexpr std::int64_t kPasswordSessionMs = 12LL * 3600 * 1000;
constexpr std::int64_t kOauthConnectionMs = 30LL * 24 * 3600 * 1000;
constexpr std::int64_t kGrantRefreshMs = 55LL * 60 * 1000;
constexpr std::int64_t kOauthRequestMs = 10LL * 60 * 1000;
constexpr const char* kDefaultReturnTo = "/desktop-class-connected";

// A missing time and a time of zero or less both become JSON null, so a stored 0 is not shown as a
// date in 1970.
ojson iso_or_null(std::optional<std::int64_t> ms) {
  return (ms && *ms > 0) ? ojson(iso8601(*ms)) : ojson(nullptr);
}

// Nested braces whose pairs start with a string become a JSON object, and ordered_json keeps the
// members in the order written here.
ojson business_ref(const Business& b) {
  return {{"businessCode", b.code}, {"businessName", b.name}};
}

// Either the stored flag or the clock ends a connection. The end is exclusive: with expires_at_ms
// 1000, a request at 999 passes and one at 1000 is expired.
bool connection_expired(App& app, const ClassConnectionRow& c) {
  return c.expired || app.clock.now_ms() >= c.expires_at_ms;
}

// The businesses a connection gives: every business of the Class account for a password
// connection, the granted ones for OAuth grants.
std::vector<Business> directory(App& app, const User& user, const ClassConnectionRow& conn) {
  // A password connection without a username yields an empty directory, so business_gate then
  // answers 404 for whatever code is asked.
  if (conn.kind == "password")
    return conn.class_username ? app.store.account_businesses(*conn.class_username)
                               : std::vector<Business>{};
  return app.store.granted_businesses(user.id);
}

// Both returns carry the same set of keys, so a client can read each member without first asking
// whether there is a connection. Keep the two lists in step when adding one.
ojson connection_json(App& app, const User& user) {
  auto conn = app.store.connection(user.id);
  if (!conn) {
    return {{"connected", false},          {"expiresAt", nullptr},
            {"scopes", ojson::array()},    {"selectedBusinessCode", nullptr},
            {"reconnectRequired", false},  {"reconnectRequiredBusinessCodes", ojson::array()},
            {"isSingleBusinessGrant", false}, {"classUsername", nullptr},
            {"connectedAt", nullptr},      {"oauthGrants", ojson::array()}};
  }
  ojson grants = ojson::array();
  ojson reconnect_codes = ojson::array();
  for (const auto& g : app.store.grants(user.id)) {
    grants.push_back({{"businessCode", g.business_code},
                      {"businessName", g.business_name},
                      {"grantedAt", iso8601(g.granted_at_ms)},
                      {"lastRefreshedAt", iso_or_null(g.last_refreshed_at_ms)},
                      {"nextRefreshAt", iso_or_null(g.next_refresh_at_ms)},
                      {"reconnectRequired", g.reconnect_required}});
    // One grant in need of renewal is enough to set reconnectRequired below, even while the
    // connection itself has time left.
    if (g.reconnect_required) reconnect_codes.push_back(g.business_code);
  }
  const auto context = app.store.business_context(user.id);
  // "connected" only says that a connection row exists. An expired connection still answers true
  // here, with reconnectRequired true beside it, whereas class_gate refuses it with 409.
  return {{"connected", true},
          {"expiresAt", iso8601(conn->expires_at_ms)},
          {"scopes", ojson::array({"funds.read", "funds.write"})},
          {"selectedBusinessCode", context ? ojson(*context) : ojson(nullptr)},
          {"reconnectRequired", connection_expired(app, *conn) || !reconnect_codes.empty()},
          {"reconnectRequiredBusinessCodes", reconnect_codes},
          {"isSingleBusinessGrant", conn->kind == "oauth"},
          {"classUsername", conn->class_username ? ojson(*conn->class_username) : ojson(nullptr)},
          {"connectedAt", iso8601(conn->connected_at_ms)},
          {"oauthGrants", grants}};
}

// A usable Class connection, or the failure already answered.
std::optional<ClassConnectionRow> class_gate(App& app, const User& user, httplib::Response& res) {
  // An empty result means that res already holds the error, so callers must return at once and
  // leave res alone.
  auto conn = app.store.connection(user.id);
  if (!conn) {
    send_error(res, 409, text::kClassNotConnected, "class_not_connected");
    return std::nullopt;
  }
  if (connection_expired(app, *conn)) {
    // Both kinds of connection share the code class_session_expired; only the text for the user
    // differs.
    send_error(res, 409,
               conn->kind == "password" ? text::kClassPasswordSessionExpired
                                        : text::kClassSessionExpired,
               "class_session_expired");
    return std::nullopt;
  }
  return conn;
}

// A business of the user's directory whose grant (if any) is usable.
std::optional<Business> business_gate(App& app, const User& user, const ClassConnectionRow& conn,
                                      const std::string& code, httplib::Response& res) {
  const auto dir = directory(app, user, conn);
  auto it = std::find_if(dir.begin(), dir.end(), [&](const Business& b) { return b.code == code; });
  // A code that does not exist and one that belongs to somebody else's directory get the same 404.
  if (it == dir.end()) {
    send_error(res, 404, text::kBusinessUnknown, "business_not_found");
    return std::nullopt;
  }
  if (conn.kind == "oauth") {
    // Only the grant of the requested business counts. If grants A and B exist and B needs a
    // reconnect, requests for A still pass.
    for (const auto& g : app.store.grants(user.id))
      if (g.business_code == code && g.reconnect_required) {
        send_error(res, 409, text::kGrantReconnect, "class_grant_reconnect_required");
        return std::nullopt;
      }
  }
  // The business is copied out because the iterator points into dir, which is gone once this
  // function returns.
  return *it;
}

// Holds copies, so a handler can use both after the optionals inside fund_scope have ended.
struct FundScope {
  User user;
  Business business;
};

// Everything a funds or fund request needs: token, connection, business, current context.
std::optional<FundScope> fund_scope(App& app, const httplib::Request& req, httplib::Response& res) {
  // The first check that fails decides the answer: sign-in, then connection (409), business (404,
  // or 409 for its grant), context (403) and read right (403). Later checks use what earlier ones
  // returned, so the order cannot be changed freely.
  auto user = authenticate(app, req, res);
  if (!user) return std::nullopt;
  auto conn = class_gate(app, *user, res);
  if (!conn) return std::nullopt;
  // Group 1 of the route pattern is the business code. A route that calls fund_scope must
  // therefore capture the code first; the fund id is group 2.
  const std::string code = req.matches[1];
  auto business = business_gate(app, *user, *conn, code, res);
  if (!business) return std::nullopt;
  // An empty optional is unequal to every string, so a user who has not chosen a business is
  // refused too. A client has to PUT the business context before it asks for funds.
  if (app.store.business_context(user->id) != code) {
    send_error(res, 403, text::kContextMismatch, "business_context_mismatch");
    return std::nullopt;
  }
  if (!business->can_read_funds) {
    send_error(res, 403, text::kNoFundAccess, "no_fund_access");
    return std::nullopt;
  }
  return FundScope{*user, *business};
}

// Stored detail data, read back under the same rule as request bodies; what
// cannot be read answers as no details.
ojson stored_details(const Fund& f) {
  // Nothing here checks that the value read is an object, which is why the PATCH handler tests for
  // that before it edits.
  auto details = json::read<ojson>(f.details_json);
  return details ? std::move(*details) : ojson::object();
}

// Name, type and status come from the fund's summary, not from details. An update needs both
// rights: the business's and the fund's own.
ojson fund_json(const Business& b, const Fund& f, ojson details) {
  return {{"fundId", f.summary.fund_id},
          {"fundName", f.summary.fund_name},
          {"entityType", f.summary.entity_type},
          {"status", f.summary.status},
          {"businessCode", b.code},
          {"details", std::move(details)},
          {"permissions", {{"canUpdate", b.can_update_funds && f.can_update}}}};
}

// Applies an edit of the detail data while keeping the members that Class owns:
// everything under Link, and FundDetails.Code.
ojson merge_locked(const ojson& old_data, ojson new_data) {
  // The const operator[] must not be used on a missing key, so contains comes first. If the stored
  // data has no Link, one sent by the client is erased, so an edit can neither change nor
  // introduce it. new_data has to be an object, as erasing by key throws on other types; the PATCH
  // handler ensures this.
  if (old_data.contains("Link"))
    new_data["Link"] = old_data["Link"];
  else
    new_data.erase("Link");
  const bool old_has_code = old_data.contains("FundDetails") && old_data["FundDetails"].is_object() &&
                            old_data["FundDetails"].contains("Code");
  // With stored {"FundDetails":{"Code":"A1","Name":"X"}}, an edit
  // {"FundDetails":{"Code":"B2","Name":"Y"}} gives Code A1 and Name Y. An empty edit gives just
  // {"FundDetails":{"Code":"A1"}}: other members are replaced, not merged, so those left out
  // disappear.
  if (old_has_code) {
    // Indexing a text or number by key would throw, so anything but an object is replaced before
    // Code is put in.
    if (!new_data.contains("FundDetails") || !new_data["FundDetails"].is_object())
      new_data["FundDetails"] = ojson::object();
    new_data["FundDetails"]["Code"] = old_data["FundDetails"]["Code"];
  } else if (new_data.contains("FundDetails") && new_data["FundDetails"].is_object()) {
    // The stored data has no Code, so the edit may not bring one in.
    new_data["FundDetails"].erase("Code");
  }
  return new_data;
}

std::optional<std::string> valid_return_to(const std::string& value) {
  // An absent returnTo parameter also arrives as an empty text and takes the default. Returning
  // here also makes value[0] below valid.
  if (value.empty()) return std::string(kDefaultReturnTo);
  // A browser reads "//host/x" as an address on another host, so one leading slash is allowed but
  // not two. 512 bytes pass, 513 do not.
  if (value.size() > 512 || value[0] != '/' || value.starts_with("//")) return std::nullopt;
  // Browsers treat a backslash like a slash, which would make "/\host" another spelling of
  // "//host". The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up would be
  // negative and fail the test for control characters.
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  return value;
}

}  // namespace

// The handlers capture app by reference and run on the server's worker threads, so app must
// outlive the server.
void register_api(httplib::Server& server, App& app) {
  using Req = const httplib::Request&;
  using Res = httplib::Response&;

  server.Post("/auth/bridge/exchange", [&app](Req req, Res res) {
    auto body = json_object_body(req);
    if (!body) return send_error(res, 400, body.error(), "invalid_request");
    const auto code = body->find("code");
    const auto verifier = body->find("code_verifier");
    // Malformed requests are turned away before consume_code runs, so they do not cost the client
    // its code.
    if (code == body->end() || !code->is_string() || verifier == body->end() ||
        !verifier->is_string())
      return send_error(res, 400, "code and code_verifier are required.", "invalid_request");
    // The code is used up by this attempt whatever its outcome.
    auto issued = app.store.consume_code(sha256_hex(code->get<std::string>()));
    // Read once, so the expiry check, the token's lifetime and the login time all rest on the same
    // moment.
    const auto now = app.clock.now_ms();
    // An unknown code, an expired one and a wrong verifier share one answer. Testing issued first
    // guards the dereferences after it.
    if (!issued || now >= issued->expires_at_ms ||
        !verify_s256(verifier->get<std::string>(), issued->code_challenge))
      return send_error(res, 400, text::kInvalidCode, "invalid_grant");
    auto user = app.store.user_by_id(issued->user_id);
    if (!user) return send_error(res, 400, text::kInvalidCode, "invalid_grant");
    if (!user->approved) return send_error(res, 403, text::kInviteOnly, "invite_only");
    const std::string token = random_token(32);
    const auto expires_at = now + app.token_ttl_ms();
    // The store gets only the hash of the token; the plain value exists in this answer alone and
    // cannot be read back later. It is sent only once both writes have succeeded.
    if (!app.store.insert_token(sha256_hex(token), user->id, expires_at) ||
        !app.store.record_login(user->id, now))
      return send_error(res, 500, text::kServerError);
    send_json(res, 200,
              {{"access_token", token},
               {"token_type", "Bearer"},
               {"expires_at_ms", expires_at},
               {"avatar_url", user->avatar_url ? ojson(app.absolute(*user->avatar_url))
                                               : ojson(nullptr)}});
  });

  server.Get("/me", [&app](Req req, Res res) {
    auto user = authenticate(app, req, res);
    if (!user) return;
    // A login_count of 0 or 1 counts as the first login, 2 and above do not.
    send_json(res, 200,
              {{"id", user->public_id},
               {"email", user->email},
               {"displayName", user->display_name ? ojson(*user->display_name) : ojson(nullptr)},
               {"avatarUrl", user->avatar_url ? ojson(app.absolute(*user->avatar_url))
                                              : ojson(nullptr)},
               {"createdAt", iso8601(user->created_at_ms)},
               {"lastLoginAt", iso_or_null(user->last_login_at_ms)},
               {"isFirstLogin", user->login_count <= 1}});
  });

  server.Delete("/me", [&app](Req req, Res res) {
    auto user = authenticate(app, req, res);
    if (!user) return;
    if (!app.store.delete_user(user->id)) return send_error(res, 500, text::kServerError);
    // A 204 answer has no body, so the status is set directly instead of through send_json.
    res.status = 204;
  });

  server.Get("/api/class/connection", [&app](Req req, Res res) {
    auto user = authenticate(app, req, res);
    if (!user) return;
    // There is no class_gate here: a user without a connection, or with an expired one, gets 200
    // and a description of that state.
    send_json(res, 200, connection_json(app, *user));
  });

  server.Post("/api/class/connection", [&app](Req req, Res res) {
    auto user = authenticate(app, req, res);
    if (!user) return;
    auto return_to = valid_return_to(req.get_param_value("returnTo"));
    if (!return_to) return send_error(res, 400, "returnTo must be a path on this site.");
    const std::string request_id = random_token(24);
    // Only the hash of the request id is stored, while the id itself travels in the URL below. The
    // request lapses after 600,000 ms, and no connection is made at this point.
    if (!app.store.insert_oauth_request(sha256_hex(request_id), user->id, *return_to,
                                        app.clock.now_ms() + kOauthRequestMs))
      return send_error(res, 500, text::kServerError);
    send_json(res, 200,
              {{"authorizationUrl", app.base_url() + "/class/oauth/authorize?request=" +
                                        url_encode(request_id)}});
  });

  server.Delete("/api/class/connection", [&app](Req req, Res res) {
    auto user = authenticate(app, req, res);
    if (!user) return;
    if (!app.store.delete_connection(user->id)) return send_error(res, 500, text::kServerError);
    res.status = 204;
  });

  server.Post("/api/class/connection/password", [&app](Req req, Res res) {
    auto user = authenticate(app, req, res);
    if (!user) return;
    auto body = json_object_body(req);
    if (!body) return send_error(res, 400, body.error());
    // Members that are missing or not texts count as empty.
    auto text_member = [&](const char* name) {
      const auto it = body->find(name);
      return (it != body->end() && it->is_string()) ? it->get<std::string>() : std::string();
    };
    std::string username = text_member("username");
    const std::string password = text_member("password");
    // For "  ab " this leaves "ab ", and the next line finds the last character at 1 and cuts from
    // 2. For blanks only, npos empties the text here, and npos + 1 wraps to 0 below, which is
    // harmless. The password is left as sent, since blanks may belong to it.
    username.erase(0, username.find_first_not_of(" \t\r\n"));
    username.erase(username.find_last_not_of(" \t\r\n") + 1);
    if (username.empty() || password.empty())
      return send_error(res, 400, text::kCredentialsRequired, "class_credentials_required");
    // The one hash check runs whether or not the username is known, so the
    // answer time does not tell which usernames exist.
    const auto known_hash = app.store.class_account_password_hash(username);
    // Username and hash are either both set or both empty, so an unknown username yields an
    // account with no credentials.
    const ClassAccount account{known_hash ? std::optional<std::string>(username) : std::nullopt, known_hash};
    // A wrong password and an unknown username give the same 422.
    if (!class_credentials_match(account, username, password))
      return send_error(res, 422, text::kCredentialsWrong, "class_credentials_invalid");
    const auto now = app.clock.now_ms();
    // The trimmed username is what gets stored, and directory later uses it to look up the
    // account's businesses.
    if (!app.store.set_password_connection(user->id, username, now, now + kPasswordSessionMs))
      return send_error(res, 500, text::kServerError);
    send_json(res, 200, connection_json(app, *user));
  });

  server.Get("/api/class/businesses", [&app](Req req, Res res) {
    auto user = authenticate(app, req, res);
    if (!user) return;
    auto conn = class_gate(app, *user, res);
    if (!conn) return;
    const auto dir = directory(app, *user, *conn);
    ojson list = ojson::array();
    // canUpdateFunds is reported only together with the read right, because fund_scope refuses a
    // PATCH to anyone who may not read the funds.
    for (const auto& b : dir)
      list.push_back({{"businessCode", b.code},
                      {"businessName", b.name},
                      {"permissions",
                       {{"canReadFunds", b.can_read_funds},
                        {"canUpdateFunds", b.can_read_funds && b.can_update_funds}}}});
    ojson reconnect = ojson::array();
    for (const auto& g : app.store.grants(user->id))
      if (g.reconnect_required)
        reconnect.push_back({{"businessCode", g.business_code}, {"businessName", g.business_name}});
    // Stays null when no business was chosen, and also when the chosen one is no longer in the
    // directory.
    ojson active = nullptr;
    if (auto ctx = app.store.business_context(user->id)) {
      for (const auto& b : dir)
        if (b.code == *ctx) active = business_ref(b);
    }
    send_json(res, 200, {{"businesses", list},
                         {"reconnectRequiredBusinesses", reconnect},
                         {"activeBusiness", active}});
  });

  server.Put("/api/class/business-context", [&app](Req req, Res res) {
    auto user = authenticate(app, req, res);
    if (!user) return;
    auto body = json_object_body(req);
    if (!body) return send_error(res, 400, body.error());
    const auto code = body->find("businessCode");
    if (code == body->end() || !code->is_string() || code->get<std::string>().empty())
      return send_error(res, 400, "businessCode is required.");
    auto conn = class_gate(app, *user, res);
    if (!conn) return;
    const auto dir = directory(app, *user, *conn);
    auto it = std::find_if(dir.begin(), dir.end(),
                           [&](const Business& b) { return b.code == code->get<std::string>(); });
    // Only a code from the user's current directory can become the context. Grant state and read
    // rights are not tested here; fund_scope tests them on each funds request.
    if (it == dir.end()) return send_error(res, 404, text::kBusinessUnknown, "business_not_found");
    if (!app.store.set_business_context(user->id, it->code))
      return send_error(res, 500, text::kServerError);
    send_json(res, 200, {{"activeBusiness", business_ref(*it)}});
  });

  // Each group takes one path segment and the whole path must match, so this route does not catch
  // requests for a single fund.
  server.Get(R"(/api/class/businesses/([^/]+)/funds)", [&app](Req req, Res res) {
    auto scope = fund_scope(app, req, res);
    if (!scope) return;
    ojson funds = ojson::array();
    for (const auto& f : app.store.funds(scope->business.code))
      funds.push_back({{"fundId", f.fund_id},
                       {"fundName", f.fund_name},
                       {"entityType", f.entity_type},
                       {"status", f.status}});
    send_json(res, 200, {{"businessCode", scope->business.code}, {"funds", funds}});
  });

  server.Get(R"(/api/class/businesses/([^/]+)/funds/([^/]+))", [&app](Req req, Res res) {
    auto scope = fund_scope(app, req, res);
    if (!scope) return;
    // The lookup uses the business that fund_scope accepted together with the id from the path,
    // not the id alone.
    auto fund = app.store.fund(scope->business.code, req.matches[2]);
    if (!fund) return send_error(res, 404, text::kFundNotFound, "fund_not_found");
    send_json(res, 200, {{"fund", fund_json(scope->business, *fund, stored_details(*fund))}});
  });

  server.Patch(R"(/api/class/businesses/([^/]+)/funds/([^/]+))", [&app](Req req, Res res) {
    auto scope = fund_scope(app, req, res);
    if (!scope) return;
    auto body = json_object_body(req);
    if (!body) return send_error(res, 400, body.error());
    const auto fields = body->find("fields");
    if (fields == body->end() || !fields->is_object())
      return send_error(res, 400, text::kFieldsNotObject, "invalid_fields");
    auto fund = app.store.fund(scope->business.code, req.matches[2]);
    if (!fund) return send_error(res, 404, text::kFundNotFound, "fund_not_found");
    // Checked after the lookup because the fund carries its own flag; either flag being false
    // makes it read-only.
    if (!scope->business.can_update_funds || !fund->can_update)
      return send_error(res, 403, text::kReadOnly, "read_only");

    ojson details = stored_details(*fund);
    // Stored data that is not an object would make the indexing by key below throw, so the edit
    // starts from an empty object.
    if (!details.is_object()) details = ojson::object();
    // Stored details come in two shapes. With {"Data":{"a":1},"Rev":3}, fields {"a":2} replace
    // only Data and Rev stays. With {"a":1,"b":5}, the same fields replace everything and b is
    // gone.
    const bool wrapped = details.contains("Data") && details["Data"].is_object();
    ojson data = merge_locked(wrapped ? details["Data"] : details, std::move(*fields));
    std::string name = fund->summary.fund_name;
    // The fund's name follows FundDetails.Name when that is a text with more than spaces and tabs;
    // otherwise the old name stays. The blank test does not trim: " B " is stored with its spaces.
    if (data.contains("FundDetails") && data["FundDetails"].is_object()) {
      const auto& n = data["FundDetails"];
      if (n.contains("Name") && n["Name"].is_string() &&
          n["Name"].get<std::string>().find_first_not_of(" \t") != std::string::npos)
        name = n["Name"].get<std::string>();
    }
    if (wrapped)
      details["Data"] = std::move(data);
    else
      details = std::move(data);
    // Set before the answer is built, so that fundName there already shows the new name.
    fund->summary.fund_name = name;
    // Must come before details is moved into the answer below, after which its content is no
    // longer there to write out.
    fund->details_json = details.dump();
    // What is stored is answered now and on every read: it keeps to the depth
    // limit that requests keep to, so any reader under that rule can take it.
    const ojson answer = {{"fund", fund_json(scope->business, *fund, std::move(details))}};
    // The depth is taken of the whole answer, where details sits inside two further objects, so
    // fields that passed as a request can still be too deep here. The check precedes the write, so
    // a refused edit leaves the stored fund as it was.
    if (json::depth_of(answer) > json::kMaxDepth)
      return send_error(res, 400, json::too_deep_message(json::kMaxDepth), "invalid_fields");
    // The name is passed along with the details so that the summary and FundDetails.Name are
    // updated in the same call.
    if (!app.store.update_fund(scope->business.code, fund->summary.fund_id, name, fund->details_json))
      return send_error(res, 500, text::kServerError);
    send_json(res, 200, answer);
  });
}

}  // namespace orvane::service
