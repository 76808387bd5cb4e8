#pragma once
// What every route handler shares: options, storage, clock, scenario controls.
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <orvane/result.hpp>
#include <string>

#include "clock.hpp"
#include "controls.hpp"
#include "options.hpp"
#include "store.hpp"

namespace orvane::service {

using ojson = nlohmann::ordered_json;

struct App {
  Options options;
  Store& store;
  Clock& clock;
  Scenario scenario;
  int port = 0;  // the bound port, known once listening

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::int64_t token_ttl_ms();
  std::string absolute(const std::string& url) const {
    return (!url.empty() && url.front() == '/') ? base_url() + url : url;
  }
};

// JSON answers and errors ({"error": text, "code"?: text}).
void send_json(httplib::Response& res, int status, const ojson& body);
void send_error(httplib::Response& res, int status, const std::string& message,
                const std::string& code = {});
// The body as a JSON object, read under the depth limit for outside JSON; fails
// with the text to answer (too deep, or not a JSON object).
Result<ojson> json_object_body(const httplib::Request& req);

std::string html_escape(std::string_view text);
// Percent-encoding for a URL query value (RFC 3986 unreserved characters kept).
std::string url_encode(std::string_view text);

// The signed-in user of a bearer-token request; on failure the response is already set
// (401 for a missing, unknown or expired token; 403 for an account that is not approved).
std::optional<User> authenticate(App& app, const httplib::Request& req, httplib::Response& res);

void register_api(httplib::Server& server, App& app);
void register_pages(httplib::Server& server, App& app);
void register_controls(httplib::Server& server, App& app);
void register_update_feed(httplib::Server& server, App& app);

}  // namespace orvane::service
