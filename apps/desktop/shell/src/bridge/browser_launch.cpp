#include "bridge/browser_launch.hpp"

namespace orvane::bridge {

Result<std::monostate> open_system_browser(const std::string& url) {
  return open_system_browser(url, platform::run_url_opener);
}

Result<std::monostate> open_system_browser(const std::string& url, const UrlOpener& opener) {
  const auto exit = opener(url);
  if (!exit) return fail("Could not open browser: " + exit.error());
  if (!exit->exited_normally || exit->status != 0) return fail(std::string(kBrowserUnsuccessful));
  return std::monostate{};
}

}  // namespace orvane::bridge
