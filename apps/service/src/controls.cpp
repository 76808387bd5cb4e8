/*
 * Lets a test steer the running service through two rule lists and a few direct changes to its
 * state. The /__test routes check a JSON body and then add a fault or delay rule, change
 * connections, grants or approvals in the store, or move the clock. For a request, take_fault and
 * take_delay look for the first rule whose method and path pattern fit, use up one of its counts
 * and drop it when none are left. One mutex guards both lists, as requests and control calls may
 * run on different threads.
 */
#include "controls.hpp"

#include <algorithm>
#include <cctype>

#include "app.hpp"
#include "messages.hpp"

namespace orvane::service {

// Consumes the pattern from the left by recursion and succeeds only if pattern and path end
// together, so a pattern without a trailing star never matches as a mere prefix.
bool path_matches(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return path.empty();
  // Tested before the single star, which would otherwise take the first of the two characters.
  // Each split is tried, from matching nothing to matching the whole rest of the path.
  if (pattern.starts_with("**")) {
    const auto rest = pattern.substr(2);
    for (std::size_t i = 0; i <= path.size(); ++i)
      if (path_matches(rest, path.substr(i))) return true;
    return false;
  }
  if (pattern.front() == '*') {
    const auto rest = pattern.substr(1);
    for (std::size_t i = 0; i <= path.size(); ++i) {
      if (path_matches(rest, path.substr(i))) return true;
      if (i < path.size() && path[i] == '/') break;
    }
    return false;
  }
  return !path.empty() && pattern.front() == path.front() &&
         path_matches(pattern.substr(1), path.substr(1));
}

bool Scenario::matches(const Rule& r, std::string_view method, std::string_view path) {
  // Only 0 means used up; a negative count stands for no limit.
  if (r.remaining == 0) return false;
  if (!r.method.empty() && r.method != "*") {
    if (r.method.size() != method.size()) return false;
    // Only the rule's side is upper-cased, so a rule given as "post" fits POST, while the
    // request's method is expected in capitals already.
    for (std::size_t i = 0; i < method.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(r.method[i])) != method[i]) return false;
  }
  return path_matches(r.pattern, path);
}

void Scenario::add_fault(std::string method, std::string pattern, int count,
                         FaultResponse response) {
  std::lock_guard lock(mu_);
  faults_.push_back({std::move(method), std::move(pattern), count, std::move(response)});
}

void Scenario::add_delay(std::string method, std::string pattern, int count, int delay_ms) {
  std::lock_guard lock(mu_);
  // Both lists share the Rule type; a delay rule leaves its response empty.
  delays_.push_back({std::move(method), std::move(pattern), count, {}, delay_ms});
}

void Scenario::clear_faults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

void Scenario::clear_delays() {
  std::lock_guard lock(mu_);
  delays_.clear();
}

// Rules are tried in the order they were added, so an earlier broad pattern hides a later exact
// one until it is used up or cleared.
std::optional<FaultResponse> Scenario::take_fault(std::string_view method, std::string_view path) {
  std::lock_guard lock(mu_);
  for (auto& r : faults_) {
    if (!matches(r, method, path)) continue;
    if (r.remaining > 0) --r.remaining;
    // Copied before the erase, which destroys this rule if it was its last use and may move the
    // others, leaving r unusable. Returning right after also ends the loop over the changed
    // vector.
    auto out = r.response;
    std::erase_if(faults_, [](const Rule& x) { return x.remaining == 0; });
    return out;
  }
  return std::nullopt;
}

// Only reports the wait and counts the use; the caller does the sleeping. Delays and faults are
// counted apart, so one request can use up one of each.
int Scenario::take_delay(std::string_view method, std::string_view path) {
  std::lock_guard lock(mu_);
  for (auto& r : delays_) {
    if (!matches(r, method, path)) continue;
    if (r.remaining > 0) --r.remaining;
    const int ms = r.delay_ms;
    std::erase_if(delays_, [](const Rule& x) { return x.remaining == 0; });
    return ms;
  }
  return 0;
}

// ---- HTTP routes under /__test (registered only with --test-controls) ----

namespace {

// Builds the response for a named preset, or nullopt for an unknown name. The "code" field is left
// out where the code is null.
std::optional<FaultResponse> preset_response(const std::string& preset) {
  auto json = [](int status, const char* error, const char* code) {
    ojson body = {{"error", error}};
    if (code) body["code"] = code;
    return FaultResponse{status, body.dump(), "application/json"};
  };
  if (preset == "unauthorized") return json(401, text::kUnauthorized, nullptr);
  if (preset == "step_up") return json(403, text::kStepUp, "step_up_required");
  if (preset == "invite_only") return json(403, text::kInviteOnly, "invite_only");
  if (preset == "class_expired")
    return json(409, text::kClassSessionExpired, "class_session_expired");
  if (preset == "class_password_expired")
    return json(409, text::kClassPasswordSessionExpired, "class_session_expired");
  if (preset == "grant_reconnect")
    return json(409, text::kGrantReconnect, "class_grant_reconnect_required");
  if (preset == "server_error_html")
    return FaultResponse{500,
                         "<!DOCTYPE html><html><head><title>500 Internal Server Error</title>"
                         "</head><body><h1>Internal Server Error</h1></body></html>",
                         "text/html; charset=utf-8"};
  return std::nullopt;
}

// Lower-cases the address because the store compares e-mails exactly. A missing or non-text email
// gives nullopt, which the expire and reconnect routes pass on as "all users".
std::optional<std::string> optional_email(const ojson& body) {
  if (body.contains("email") && body["email"].is_string()) {
    std::string e = body["email"].get<std::string>();
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
  }
  return std::nullopt;
}

// On failure the 400 is already written to res, so the caller just returns. A missing method
// becomes "*", which fits every method. The type and empty checks come before the first character
// is read.
bool read_rule_target(const ojson& body, std::string& method, std::string& path,
                      httplib::Response& res) {
  if (!body.contains("path") || !body["path"].is_string() ||
      body["path"].get<std::string>().empty() || body["path"].get<std::string>()[0] != '/') {
    send_error(res, 400, "path must be a text starting with \"/\" (\"*\" and \"**\" allowed).");
    return false;
  }
  path = body["path"].get<std::string>();
  method = body.value("method", std::string("*"));
  return true;
}

}  // namespace

// The handlers keep a reference to app, so it must outlive the server.
void register_controls(httplib::Server& server, App& app) {
  // Next N matching requests fail with a canned or custom response.
  server.Post("/__test/faults", [&app](const httplib::Request& req, httplib::Response& res) {
    auto body = json_object_body(req);
    if (!body) return send_error(res, 400, body.error());
    std::string method, path;
    if (!read_rule_target(*body, method, path, res)) return;
    const int count = body->value("count", 1);
    if (count < 1) return send_error(res, 400, "count must be at least 1.");
    FaultResponse response;
    if (body->contains("preset")) {
      auto preset = preset_response(body->value("preset", std::string()));
      if (!preset) return send_error(res, 400, "Unknown preset.");
      response = *preset;
    } else {
      if (!body->contains("status") || !(*body)["status"].is_number_integer())
        return send_error(res, 400, "Give a preset, or a status with a body or bodyText.");
      response.status = (*body)["status"].get<int>();
      if (response.status < 200 || response.status > 599)
        return send_error(res, 400, "status must be from 200 to 599.");
      // bodyText wins when both are given and is sent as it is, while body may be any JSON value
      // and is serialised. With neither, the response has only a status.
      if (body->contains("bodyText")) {
        response.body = body->value("bodyText", std::string());
        response.content_type = body->value("contentType", std::string("text/plain"));
      } else if (body->contains("body")) {
        response.body = (*body)["body"].dump();
        response.content_type = "application/json";
      }
    }
    app.scenario.add_fault(method, path, count, response);
    send_json(res, 201, {{"method", method}, {"path", path}, {"count", count},
                         {"status", response.status}});
  });
  server.Delete("/__test/faults", [&app](const httplib::Request&, httplib::Response& res) {
    app.scenario.clear_faults();
    res.status = 204;
  });

  // Added latency for matching requests.
  server.Post("/__test/delays", [&app](const httplib::Request& req, httplib::Response& res) {
    auto body = json_object_body(req);
    if (!body) return send_error(res, 400, body.error());
    std::string method, path;
    if (!read_rule_target(*body, method, path, res)) return;
    const int delay_ms = body->value("delayMs", 0);
    // Unlike a fault, which defaults to one use, a delay without a count stays until cleared. An
    // explicit -1 means the same; 0 and anything below -1 are refused.
    const int count = body->value("count", -1);
    if (delay_ms < 1 || delay_ms > 120000)
      return send_error(res, 400, "delayMs must be from 1 to 120000.");
    if (count == 0 || count < -1) return send_error(res, 400, "count must be at least 1.");
    app.scenario.add_delay(method, path, count, delay_ms);
    send_json(res, 201, {{"method", method}, {"path", path}, {"delayMs", delay_ms},
                         {"count", count}});
  });
  server.Delete("/__test/delays", [&app](const httplib::Request&, httplib::Response& res) {
    app.scenario.clear_delays();
    res.status = 204;
  });

  server.Post("/__test/class/expire", [&app](const httplib::Request& req, httplib::Response& res) {
    // An empty request body counts as an empty object, so a bare POST expires the connections of
    // all users.
    auto body = req.body.empty() ? Result<ojson>(ojson::object()) : json_object_body(req);
    if (!body) return send_error(res, 400, body.error());
    auto changed = app.store.expire_connections(optional_email(*body));
    if (!changed) return send_error(res, 500, text::kServerError);
    send_json(res, 200, {{"expired", *changed}});
  });

  server.Post("/__test/class/reconnect-required",
              [&app](const httplib::Request& req, httplib::Response& res) {
    auto body = req.body.empty() ? Result<ojson>(ojson::object()) : json_object_body(req);
    if (!body) return send_error(res, 400, body.error());
    // Left empty when businessCodes is missing or an empty list, which marks the grants of every
    // business. The whole list is checked before the store is touched, so a bad entry changes
    // nothing.
    std::vector<std::string> codes;
    if (body->contains("businessCodes")) {
      const auto& list = (*body)["businessCodes"];
      if (!list.is_array()) return send_error(res, 400, "businessCodes must be a list of texts.");
      for (const auto& c : list) {
        if (!c.is_string()) return send_error(res, 400, "businessCodes must be a list of texts.");
        codes.push_back(c.get<std::string>());
      }
    }
    auto changed = app.store.mark_grants_reconnect(optional_email(*body), codes);
    if (!changed) return send_error(res, 500, text::kServerError);
    send_json(res, 200, {{"grants", *changed}});
  });

  server.Post("/__test/users/approval", [&app](const httplib::Request& req, httplib::Response& res) {
    auto body = json_object_body(req);
    if (!body) return send_error(res, 400, body.error());
    if (!body->contains("approved") || !(*body)["approved"].is_boolean())
      return send_error(res, 400, "approved must be true or false.");
    const auto email = optional_email(*body);
    const bool approved = (*body)["approved"].get<bool>();
    if (email) {
      // Creating the user lets a test refuse an e-mail before its first sign-in.
      if (auto u = app.store.find_or_create_user(*email, app.clock.now_ms()); !u)
        return send_error(res, 500, text::kServerError);
    }
    auto changed = app.store.set_approved(email, approved);
    if (!changed) return send_error(res, 500, text::kServerError);
    send_json(res, 200, {{"users", *changed}, {"approved", approved}});
  });

  server.Post("/__test/clock", [&app](const httplib::Request& req, httplib::Response& res) {
    auto body = json_object_body(req);
    if (!body) return send_error(res, 400, body.error());
    // The type is checked before the value is read. Refusing negative steps means this route
    // cannot turn the clock back.
    if (!body->contains("advanceMs") || !(*body)["advanceMs"].is_number_integer() ||
        (*body)["advanceMs"].get<std::int64_t>() < 0)
      return send_error(res, 400, "advanceMs must be a whole number of at least 0.");
    app.clock.advance((*body)["advanceMs"].get<std::int64_t>());
    send_json(res, 200, {{"nowMs", app.clock.now_ms()}});
  });
}

}  // namespace orvane::service
