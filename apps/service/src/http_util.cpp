/*
 * Helpers that request handlers share for reading and answering HTTP requests, plus the choice of
 * the access token lifetime. send_error builds its body and passes it to send_json, so failures
 * and ordinary JSON answers are written by one path. authenticate uses that path to refuse a
 * request, and hands back a user when the handler may go on.
 */
#include <cctype>

#include <orvane/json.hpp>

#include "app.hpp"
#include "crypto.hpp"
#include "messages.hpp"
#include "seed.hpp"

namespace orvane::service {

std::int64_t App::token_ttl_ms() {
  // A lifetime from the command line wins over the stored setting. A setting that is not a number
  // or not positive falls through to 12 hours, 43,200,000 ms.
  if (options.token_ttl_seconds) return *options.token_ttl_seconds * 1000;
  if (auto v = store.setting(kSettingTokenTtl)) {
    try {
      const auto secs = std::stoll(*v);
      if (secs > 0) return secs * 1000;
    } catch (const std::exception&) {
    }
  }
  return 12LL * 3600 * 1000;
}

void send_json(httplib::Response& res, int status, const ojson& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message,
                const std::string& code) {
  ojson body = {{"error", message}};
  if (!code.empty()) body["code"] = code;
  send_json(res, status, body);
}

Result<ojson> json_object_body(const httplib::Request& req) {
  auto parsed = json::read<ojson>(req.body);
  // The nesting error keeps its own message; other parse failures and non-object values such as
  // [1] become kBadJson.
  if (!parsed && parsed.error() == json::too_deep_message(json::kMaxDepth)) return parsed;
  if (!parsed || !parsed->is_object()) return fail(text::kBadJson);
  return parsed;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string url_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep the table index in range: 0xC3 gives hex[12] and hex[3], so "%C3".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// On nullopt the 401 or 403 answer is already in res, so the caller must return without writing
// another.
std::optional<User> authenticate(App& app, const httplib::Request& req, httplib::Response& res) {
  const std::string header = req.get_header_value("Authorization");
  std::string token;
  if (header.size() > 7) {
    std::string scheme = header.substr(0, 7);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "bearer ") token = header.substr(7);
  }
  while (!token.empty() && token.front() == ' ') token.erase(token.begin());
  while (!token.empty() && token.back() == ' ') token.pop_back();
  std::optional<User> user;
  if (!token.empty()) {
    if (auto id = app.store.user_for_token(sha256_hex(token), app.clock.now_ms()))
      user = app.store.user_by_id(*id);
  }
  if (!user) {
    send_error(res, 401, text::kUnauthorized);
    return std::nullopt;
  }
  if (!user->approved) {
    send_error(res, 403, text::kInviteOnly, "invite_only");
    return std::nullopt;
  }
  return user;
}

}  // namespace orvane::service
