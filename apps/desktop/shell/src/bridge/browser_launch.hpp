#pragma once
// Opening a URL in the user's default browser through the system's launcher,
// with the two failure texts every caller shows.
#include <functional>
#include <string>
#include <variant>

#include <orvane/result.hpp>

#include "platform/browser_launcher.hpp"

namespace orvane::bridge {

inline constexpr std::string_view kBrowserUnsuccessful = "Could not open browser for sign-in.";

// Hands one URL to the system; production code uses
// platform::launch_default_handler.
using UrlOpener = std::function<Result<platform::Handoff>(const std::string& url)>;

// Opens `url` (already validated and normalised) and returns once the browser
// has been started, without waiting for it. Fails with
// "Could not open browser: {error}" when the launch cannot be made (a handler
// that cannot be started, no opener to run), and with
// "Could not open browser for sign-in." for every caller, not only sign-in,
// when nothing on the system opens the URL.
Result<std::monostate> open_system_browser(const std::string& url);
Result<std::monostate> open_system_browser(const std::string& url, const UrlOpener& opener);

}  // namespace orvane::bridge
