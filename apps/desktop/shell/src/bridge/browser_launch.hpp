#pragma once
// Opening a URL in the user's default browser through the system's opener,
// with the two failure texts every caller shows.
#include <functional>
#include <string>
#include <variant>

#include <orvane/result.hpp>

#include "platform/browser_launcher.hpp"

namespace orvane::bridge {

inline constexpr std::string_view kBrowserUnsuccessful = "Could not open browser for sign-in.";

// Runs the opener for one URL; production code uses platform::run_url_opener.
using UrlOpener = std::function<Result<platform::OpenerExit>(const std::string& url)>;

// Opens `url` (already validated and normalised) and waits for the opener.
// Fails with "Could not open browser: {error}" when the opener cannot be run,
// and with "Could not open browser for sign-in." for every caller, not only
// sign-in, when it does not exit normally with status 0.
Result<std::monostate> open_system_browser(const std::string& url);
Result<std::monostate> open_system_browser(const std::string& url, const UrlOpener& opener);

}  // namespace orvane::bridge
