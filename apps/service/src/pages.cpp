// Browser pages: development sign-in, sign-out, account, Class consent and its return page.
// Every page works as plain HTML forms, without script.
#include <algorithm>
#include <cctype>
#include <variant>

#include "app.hpp"
#include "crypto.hpp"
#include "messages.hpp"
#include "seed.hpp"

namespace orvane::service {

namespace {

using Req = const httplib::Request&;
using Res = httplib::Response&;

constexpr const char* kSessionCookie = "orvane_web";
// The same constant sets the stored expiry and the cookie's lifetime: 604,800,000 ms, sent as
// Max-Age=604800, so both end together.
constexpr std::int64_t kWebSessionMs = 7LL * 24 * 3600 * 1000;

const char* kStyle = R"(body{font-family:system-ui,-apple-system,sans-serif;background:#f1f5f9;color:#0f172a;margin:0}
main{max-width:28rem;margin:4rem auto;background:#fff;border:1px solid #e2e8f0;border-radius:.9rem;padding:2rem}
h1{font-size:1.3rem;margin-top:0}label{display:block;margin:.8rem 0 .3rem;font-weight:600}
input[type=email]{width:100%;box-sizing:border-box;padding:.55rem;border:1px solid #d1d5db;border-radius:.5rem}
button{margin-top:1rem;margin-right:.5rem;padding:.55rem 1.1rem;border-radius:.5rem;border:1px solid #d1d5db;background:#fff;cursor:pointer}
button.primary{background:#2563eb;border-color:#2563eb;color:#fff}.note{color:#64748b;font-size:.9rem}
.error{color:#b91c1c}ul{padding-left:0;list-style:none}li{margin:.35rem 0}dt{font-weight:600}dd{margin:0 0 .6rem}
)";

// Wraps body_html in the common page frame. The title is escaped here but the body goes in as it
// is, so callers must pass outside values through html_escape before putting them in it.
void send_page(Res res, int status, const std::string& title, const std::string& body_html) {
  res.status = status;
  // The policy blocks scripts and allows the inline style block that carries kStyle. form-action
  // has to list the loopback address because browsers may apply it to the redirect that follows a
  // form post, and sign-in ends with such a redirect to 127.0.0.1.
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; "
                 "form-action 'self' http://127.0.0.1:*; frame-ancestors 'none'; base-uri 'none'");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("X-Content-Type-Options", "nosniff");
  // Pages can carry the sign-in state or an e-mail address, so they must not be kept in a cache.
  res.set_header("Cache-Control", "no-store");
  res.set_content("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                  "<title>" + html_escape(title) + "</title><style>" + kStyle +
                      "</style></head><body><main>" + body_html + "</main></body></html>\n",
                  "text/html; charset=utf-8");
}

void send_redirect(Res res, const std::string& location) {
  // 303 makes the browser follow with a GET, so a posted form is not sent again to the new
  // address.
  res.status = 303;
  res.set_header("Location", location);
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
}

// Both parts stand inside double quotes, which html_escape replaces, so a value cannot end its
// attribute early.
std::string hidden(const std::string& name, const std::string& value) {
  return "<input type=\"hidden\" name=\"" + html_escape(name) + "\" value=\"" +
         html_escape(value) + "\">";
}

// The parameters of a sign-in page request, checked.
struct AuthParams {
  // Either "sign-in" or "sign-up" once read_auth_params has accepted it.
  std::string flow;
  // Opaque to this service: it is checked for length and characters, then handed back in the
  // callback so that the app can match the answer to its request.
  std::string state;
  // Saved beside the hash of the sign-in code when one is issued.
  std::string code_challenge;
  int port = 0;
};

std::optional<int> parse_port(const std::string& text) {
  // A port needs five digits at most, and the limit also keeps std::stoi from overflowing: the
  // largest text that reaches it is 99999, which the range check below then refuses.
  if (text.empty() || text.size() > 5) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  const int port = std::stoi(text);
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// True for an empty string as well; the caller's length check rules that out.
bool is_base64url(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

// Returns either the checked parameters or a sentence for the error page. The form page and its
// submission both call it, because the hidden fields come back from the browser and may differ
// from what was sent out.
std::variant<AuthParams, std::string> read_auth_params(Req req) {
  AuthParams p;
  // A missing flow means "sign-in", but one sent empty is refused by the next test.
  p.flow = req.has_param("flow") ? req.get_param_value("flow") : "sign-in";
  if (p.flow != "sign-in" && p.flow != "sign-up") return std::string("Unknown sign-in flow.");
  p.state = req.get_param_value("state");
  // Allows 1 to 512 visible ASCII characters, 0x21 to 0x7e, so spaces and control characters are
  // refused.
  if (p.state.empty() || p.state.size() > 512 ||
      !std::all_of(p.state.begin(), p.state.end(),
                   [](unsigned char c) { return c > 0x20 && c < 0x7f; }))
    return std::string("The sign-in request has no valid state.");
  p.code_challenge = req.get_param_value("code_challenge");
  // S256 challenges are the unpadded base64url form of a 32-byte digest.
  if (p.code_challenge.size() != 43 || !is_base64url(p.code_challenge))
    return std::string("The sign-in request has no valid code challenge.");
  auto port = parse_port(req.get_param_value("port"));
  if (!port) return std::string("The sign-in request has no valid return port.");
  p.port = *port;
  return p;
}

// Only ever the loopback address: the port is the caller's, the host is not.
std::string callback_url(const AuthParams& p, const std::string& query) {
  // The state is encoded so that its own characters cannot split the query: "a&b" becomes "a%26b".
  // The query argument is added as it is, so callers must encode its values first.
  return "http://127.0.0.1:" + std::to_string(p.port) + "/callback?state=" + url_encode(p.state) +
         "&" + query;
}

std::optional<std::string> normalise_email(std::string email) {
  // For text that is all blanks, find_first_not_of gives npos and erase clears the string. In the
  // next line npos + 1 then wraps to 0, and there is nothing left to erase.
  email.erase(0, email.find_first_not_of(" \t\r\n"));
  email.erase(email.find_last_not_of(" \t\r\n") + 1);
  std::transform(email.begin(), email.end(), email.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto at = email.find('@');
  if (email.size() < 3 || email.size() > 254 || at == std::string::npos || at == 0 ||
      email.find('@', at + 1) != std::string::npos)
    return std::nullopt;
  // The address has exactly one @ by now, but the domain may be empty, as in "ab@". The search for
  // a dot fails first in that case, so front() and back() are not called on an empty string.
  const auto domain = email.substr(at + 1);
  if (domain.find('.') == std::string::npos || domain.front() == '.' || domain.back() == '.')
    return std::nullopt;
  for (unsigned char c : email)
    if (c <= 0x20 || c >= 0x7f || c == '<' || c == '>' || c == '"' || c == '\'' || c == '\\')
      return std::nullopt;
  return email;
}

// Walks the Cookie header pair by pair and compares the name at the start of each pair, so a
// cookie whose name merely ends in the same text does not match. For "a=1; orvane_web=abc" the
// first pair ends at 3, the search resumes at 4, skips the blank to 5, matches the 11 characters
// of the key and returns the text from 16 to 19, "abc".
std::optional<std::string> session_cookie(Req req) {
  const std::string header = req.get_header_value("Cookie");
  const std::string key = std::string(kSessionCookie) + "=";
  std::size_t pos = 0;
  while (pos < header.size()) {
    while (pos < header.size() && (header[pos] == ' ' || header[pos] == ';')) ++pos;
    auto end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    if (header.compare(pos, key.size(), key) == 0) {
      auto v = header.substr(pos + key.size(), end - pos - key.size());
      // An empty value is passed over, and the search goes on to later cookies.
      if (!v.empty()) return v;
    }
    pos = end + 1;
  }
  return std::nullopt;
}

// Finds the user behind the browser's cookie. The lookup uses the cookie's hash because that is
// what sign-in stored. nullopt covers a missing cookie, no matching session and no such user; the
// approved flag is not looked at here.
std::optional<User> browser_user(App& app, Req req) {
  auto cookie = session_cookie(req);
  if (!cookie) return std::nullopt;
  auto id = app.store.user_for_web_session(sha256_hex(*cookie), app.clock.now_ms());
  if (!id) return std::nullopt;
  return app.store.user_by_id(*id);
}

// Callers pass email and error as plain text, since both are escaped here. An empty error leaves
// out the alert. The flow picks the heading and travels on as a hidden field.
std::string sign_in_form(const AuthParams& p, const std::string& email, const std::string& error) {
  const bool sign_up = p.flow == "sign-up";
  std::string html = std::string("<h1>") + (sign_up ? "Create your Orvane account" : "Sign in to Orvane") +
                     "</h1><p class=\"note\">Development sign-in: no password is asked. "
                     "The account for the e-mail address you enter is used, and created if new.</p>";
  if (!error.empty()) html += "<p class=\"error\" role=\"alert\">" + html_escape(error) + "</p>";
  // The checked parameters travel through the browser as hidden fields, so the form page itself
  // stores nothing. Cancel carries formnovalidate because the required e-mail field would
  // otherwise block it when empty.
  html += "<form method=\"post\" action=\"/desktop-auth\">" + hidden("flow", p.flow) +
          hidden("state", p.state) + hidden("code_challenge", p.code_challenge) +
          hidden("port", std::to_string(p.port)) +
          "<label for=\"email\">Email</label><input id=\"email\" type=\"email\" name=\"email\" "
          "autocomplete=\"email\" required value=\"" + html_escape(email) + "\">"
          "<button class=\"primary\" type=\"submit\" name=\"action\" value=\"continue\">Continue"
          "</button><button type=\"submit\" name=\"action\" value=\"cancel\" formnovalidate>"
          "Cancel</button></form>";
  return html;
}

std::string initials_of(const User& u) {
  std::string source = u.display_name.value_or(u.email);
  std::string out;
  bool start = true;
  for (unsigned char c : source) {
    if (std::isalnum(c)) {
      if (start && out.size() < 2) out += static_cast<char>(std::toupper(c));
      start = false;
    } else {
      start = true;
    }
    if (c == '@' && !u.display_name) break;
  }
  return out.empty() ? "O" : out;
}

}  // namespace

// Registers the browser pages on the server. For sign-in, the form is shown by Get, and Post turns
// it into a one-time code sent to the app's loopback callback, plus a cookie that the account and
// sign-out pages read. For Class consent, a pending request is looked up, decided once and
// answered by a redirect to its return_to. The handlers keep a reference to app, so app must
// outlive the server.
void register_pages(httplib::Server& server, App& app) {
  server.Get("/", [](Req, Res res) {
    send_page(res, 200, "Orvane local service",
              "<h1>Orvane local service</h1><p class=\"note\">The Orvane Business Console "
              "talks to this service. Sign-in starts from the app.</p>");
  });

  server.Get("/desktop-auth", [&app](Req req, Res res) {
    auto params = read_auth_params(req);
    if (auto* err = std::get_if<std::string>(&params))
      return send_page(res, 400, "Sign-in link not valid",
                       "<h1>This sign-in link is not valid</h1><p>" + html_escape(*err) +
                           "</p><p class=\"note\">Start the sign-in again from the app.</p>");
    // A browser that is already signed in gets its address filled in, but the form must still be
    // submitted.
    auto known = browser_user(app, req);
    send_page(res, 200, "Sign in to Orvane",
              sign_in_form(std::get<AuthParams>(params), known ? known->email : "", ""));
  });

  server.Post("/desktop-auth", [&app](Req req, Res res) {
    auto params = read_auth_params(req);
    if (auto* err = std::get_if<std::string>(&params))
      return send_page(res, 400, "Sign-in link not valid",
                       "<h1>This sign-in link is not valid</h1><p>" + html_escape(*err) + "</p>");
    const auto& p = std::get<AuthParams>(params);
    const std::string action = req.get_param_value("action");
    // Comes before the e-mail check so that cancelling works with an empty or wrong address.
    if (action == "cancel")
      return send_redirect(res, callback_url(p, "error=access_denied&error_description=" +
                                                    url_encode("The sign-in was cancelled.")));
    if (action != "continue")
      return send_page(res, 400, "Sign in to Orvane",
                       sign_in_form(p, "", "Choose Continue or Cancel."));
    // The text as typed is kept so that a refused address can be shown again for correction.
    const std::string typed = req.get_param_value("email");
    auto email = normalise_email(typed);
    if (!email)
      return send_page(res, 400, "Sign in to Orvane",
                       sign_in_form(p, typed, "Enter a valid e-mail address."));
    const auto now = app.clock.now_ms();
    auto user = app.store.find_or_create_user(*email, now);
    if (!user) return send_page(res, 500, "Sign-in failed", "<h1>Sign-in failed</h1>");
    // The refusal goes to the app through its callback, and the handler ends before any code or
    // session is made.
    if (!user->approved)
      return send_redirect(res, callback_url(p, "error=access_denied&error_description=" +
                                                    url_encode(text::kInviteOnly)));
    // The plain code goes out in the redirect, while the store gets its hash, the challenge and
    // the expiry. With the default lifetime of 60 seconds the expiry is now + 60,000 ms.
    const std::string code = random_token(32);
    if (!app.store.insert_code(sha256_hex(code), user->id, p.code_challenge,
                               now + app.options.code_ttl_seconds * 1000))
      return send_page(res, 500, "Sign-in failed", "<h1>Sign-in failed</h1>");
    const std::string session = random_token(32);
    // The browser session is an extra: if it cannot be stored, no cookie is set and the sign-in
    // still completes with the code.
    if (app.store.insert_web_session(sha256_hex(session), user->id, now + kWebSessionMs))
      res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session +
                                       "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" +
                                       std::to_string(kWebSessionMs / 1000));
    send_redirect(res, callback_url(p, "code=" + url_encode(code)));
  });

  server.Get("/desktop-signout", [&app](Req req, Res res) {
    // The stored session is deleted as well as the cookie, so a copy of the cookie stops working
    // too. The result is ignored because the page and the clearing of the cookie do not depend on
    // it.
    if (auto cookie = session_cookie(req)) (void)app.store.delete_web_session(sha256_hex(*cookie));
    // Max-Age=0 makes the browser drop the cookie. The path must match the one set at sign-in, or
    // the browser would keep the old cookie.
    res.set_header("Set-Cookie", std::string(kSessionCookie) +
                                     "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
    send_page(res, 200, "Signed out",
              "<h1>You are signed out</h1><p>This browser is no longer signed in to Orvane. "
              "You can close this window.</p>");
  });

  server.Get("/desktop-account", [&app](Req req, Res res) {
    auto user = browser_user(app, req);
    if (!user)
      return send_page(res, 200, "Orvane account",
                       "<h1>Orvane account</h1><p>This browser is not signed in to Orvane. "
                       "Sign in from the app, then open this page again.</p>");
    std::string html = "<h1>Orvane account</h1><dl><dt>Email</dt><dd>" +
                       html_escape(user->email) + "</dd>";
    if (user->display_name)
      html += "<dt>Name</dt><dd>" + html_escape(*user->display_name) + "</dd>";
    html += "<dt>Member since</dt><dd>" + html_escape(iso8601(user->created_at_ms)) + "</dd>";
    // A time of zero leaves the row out instead of showing the start of 1970.
    if (user->last_login_at_ms > 0)
      html += "<dt>Last login</dt><dd>" + html_escape(iso8601(user->last_login_at_ms)) + "</dd>";
    html += "</dl><p class=\"note\">Development service: the sign-in identity has no password "
            "to manage.</p>";
    send_page(res, 200, "Orvane account", html);
  });

  // Return page that reports the outcome named in the query; it neither reads nor changes the
  // store. An error parameter selects the failure text, with a fixed sentence when
  // error_description is empty or missing.
  server.Get("/desktop-class-connected", [](Req req, Res res) {
    if (req.has_param("error"))
      return send_page(res, 200, "Class not connected",
                       "<h1>Class was not connected</h1><p>" +
                           html_escape(req.get_param_value("error_description").empty()
                                           ? "The authorisation was not given."
                                           : req.get_param_value("error_description")) +
                           "</p><p class=\"note\">Return to the Orvane app to try again.</p>");
    std::string html = "<h1>Class connected</h1>";
    if (req.has_param("businessCode"))
      html += "<p>Access was granted for business " +
              html_escape(req.get_param_value("businessCode")) + ".</p>";
    html += "<p class=\"note\">Return to the Orvane app; it picks up the connection by itself. "
            "You can close this window.</p>";
    send_page(res, 200, "Class connected", html);
  });

  // Class's authorisation page, as this service simulates it: the browser is signed in to
  // Class as the account of the setting, and a person grants one of its businesses.
  auto consent_account = [&app] {
    // Read on every call, so a changed setting applies from the next page or submission.
    return app.store.setting(kSettingOauthClassAccount).value_or(std::string());
  };
  // Used for the first display and for showing the form again with an error. The handlers capture
  // this lambda and consent_account by value, because both are locals that are gone once
  // register_pages returns.
  auto consent_form = [&app, consent_account](const std::string& request_id,
                                              const std::string& error) {
    const std::string account = consent_account();
    std::string html = "<h1>Class: authorise Orvane</h1><p>Orvane Business Console asks to read "
                       "and update funds of one business.</p><p class=\"note\">Signed in to "
                       "Class as " + html_escape(account) + ".</p>";
    if (!error.empty()) html += "<p class=\"error\" role=\"alert\">" + html_escape(error) + "</p>";
    html += "<form method=\"post\" action=\"/class/oauth/authorize\">" +
            hidden("request", request_id) + "<fieldset><legend>Business</legend><ul>";
    for (const auto& b : app.store.account_businesses(account))
      html += "<li><label><input type=\"radio\" name=\"businessCode\" value=\"" +
              html_escape(b.code) + "\"> " + html_escape(b.name) + " (" + html_escape(b.code) +
              ")</label></li>";
    html += "</ul></fieldset><button class=\"primary\" type=\"submit\" name=\"decision\" "
            "value=\"allow\">Allow</button><button type=\"submit\" name=\"decision\" "
            "value=\"deny\">Deny</button></form>";
    return html;
  };

  // Showing the form does not consume the request, so the page can be reloaded until the request
  // expires or is decided.
  server.Get("/class/oauth/authorize", [&app, consent_form](Req req, Res res) {
    const std::string id = req.get_param_value("request");
    if (id.empty() || !app.store.oauth_request(sha256_hex(id), app.clock.now_ms()))
      return send_page(res, 400, "Authorisation request not valid",
                       "<h1>This authorisation request is not valid</h1><p>It has expired or "
                       "was already used. Start again from the Orvane app.</p>");
    send_page(res, 200, "Class authorisation", consent_form(id, ""));
  });

  server.Post("/class/oauth/authorize", [&app, consent_form, consent_account](Req req, Res res) {
    const std::string id = req.get_param_value("request");
    const auto hash = sha256_hex(id);
    // An empty identifier counts as no request, without asking the store.
    auto pending = id.empty() ? std::nullopt : app.store.oauth_request(hash, app.clock.now_ms());
    if (!pending)
      return send_page(res, 400, "Authorisation request not valid",
                       "<h1>This authorisation request is not valid</h1><p>It has expired or "
                       "was already used. Start again from the Orvane app.</p>");
    const std::string decision = req.get_param_value("decision");
    // The return address may already have a query: "/done" continues with "?", while "/done?a=1"
    // continues with "&".
    const auto sep = pending->return_to.find('?') == std::string::npos ? "?" : "&";
    if (decision == "deny") {
      // Uses up the request so that it cannot be allowed afterwards. The result is not checked,
      // since the redirect is the same either way.
      app.store.consume_oauth_request(hash);
      return send_redirect(res, pending->return_to + sep + "error=access_denied&error_description=" +
                                    url_encode("The Class authorisation was denied."));
    }
    if (decision != "allow")
      return send_page(res, 400, "Class authorisation", consent_form(id, "Choose Allow or Deny."));
    // The posted code is looked up again for the account instead of being taken as sent, so a code
    // that the form did not offer is refused. The grant then uses the code from the record found.
    auto business =
        app.store.account_business(consent_account(), req.get_param_value("businessCode"));
    // The request has not been consumed yet, so the person can choose again on the same form.
    if (!business)
      return send_page(res, 400, "Class authorisation", consent_form(id, "Choose one business."));
    // The lookup above does not reserve the request, so two submissions can both get this far; the
    // result of this call decides which one goes on. It must come before add_grant, or one request
    // could lead to two grants.
    if (!app.store.consume_oauth_request(hash))
      return send_page(res, 400, "Authorisation request not valid",
                       "<h1>This authorisation request was already used</h1>");
    const auto now = app.clock.now_ms();
    // 30 days is 2,592,000,000 ms, more than a 32-bit int can hold, hence the LL; 55 minutes is
    // 3,300,000 ms. The request is already used up here, so after a failure the person has to
    // start again from the app.
    if (!app.store.add_grant(pending->user_id, business->code, now, now + 30LL * 24 * 3600 * 1000,
                             now + 55LL * 60 * 1000))
      return send_page(res, 500, "Class authorisation", "<h1>The grant could not be saved</h1>");
    send_redirect(res, pending->return_to + sep + "status=connected&businessCode=" +
                           url_encode(business->code));
  });

  // The pattern admits identifiers of 1 to 64 letters, digits, "_" or "-"; other paths do not
  // reach this handler or the store.
  server.Get(R"(/avatars/([A-Za-z0-9_-]{1,64})\.svg)", [&app](Req req, Res res) {
    auto user = app.store.user_by_public_id(req.matches[1]);
    if (!user) return send_error(res, 404, "Not found");
    // Browsers may reuse the picture for an hour, so new initials can take that long to appear.
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" "
                    "viewBox=\"0 0 64 64\"><rect width=\"64\" height=\"64\" rx=\"32\" "
                    "fill=\"#334155\"/><text x=\"32\" y=\"40\" font-family=\"sans-serif\" "
                    "font-size=\"24\" font-weight=\"700\" fill=\"#fff\" text-anchor=\"middle\">" +
                        html_escape(initials_of(*user)) + "</text></svg>",
                    "image/svg+xml");
  });
}

}  // namespace orvane::service
