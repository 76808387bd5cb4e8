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

// The `open_url` command: trims the text, validates it and opens the parsed
// URL's serialisation (not the text as received) in the default browser.
Result<std::monostate> open_url(const std::string& url);
Result<std::monostate> open_url(const std::string& url, const UrlOpener& opener);

}  // namespace orvane::bridge
