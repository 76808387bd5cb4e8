#pragma once
// The gate for links that leave the app for the default browser: secure web
// links anywhere, plain-HTTP links to this machine only.
#include <string>
#include <string_view>
#include <variant>

#include <orvane/result.hpp>
#include <orvane/url.hpp>

#include "bridge/browser_launch.hpp"

namespace orvane::bridge {

inline constexpr std::string_view kInsecureLink = "Only secure web links can be opened from the app.";

// Parses `text` as an absolute URL (no base) and applies the link rule. Does
// not trim: callers trim first. Fails with "Invalid URL: {error}" or
// "Only secure web links can be opened from the app.".
Result<url::Url> validate_outbound_url(std::string_view text);

// The link rule of the `open_url` command: `validate_outbound_url`, and besides
// it the support mail link to `support_address` (support_mail_link.hpp), which
// the console's access-request line opens. Every other mailto: link is refused
// with the insecure-link message; an empty address admits none.
Result<url::Url> validate_open_url_link(std::string_view text, std::string_view support_address);

// The `open_url` command: trims the text, validates it and opens the parsed
// URL's serialisation (not the text as received) through the system's opener,
// the same way for a web link and for the support mail link.
Result<std::monostate> open_url(const std::string& url, std::string_view support_address = {});
Result<std::monostate> open_url(const std::string& url, const UrlOpener& opener);
Result<std::monostate> open_url(const std::string& url, std::string_view support_address, const UrlOpener& opener);

}  // namespace orvane::bridge
