/*
 * Passes a URL to an opener and turns its two kinds of failure into error texts; the overload
 * without an opener supplies the platform's default handler.
 */
#include "bridge/browser_launch.hpp"

namespace orvane::bridge {

Result<std::monostate> open_system_browser(const std::string& url) {
  return open_system_browser(url, platform::launch_default_handler);
}

Result<std::monostate> open_system_browser(const std::string& url, const UrlOpener& opener) {
  const auto handoff = opener(url);
  if (!handoff) return fail("Could not open browser: " + handoff.error());
  if (*handoff == platform::Handoff::NoHandler) return fail(std::string(kBrowserUnsuccessful));
  return std::monostate{};
}

}  // namespace orvane::bridge
