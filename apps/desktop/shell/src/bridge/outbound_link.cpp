#include "bridge/outbound_link.hpp"

#include <array>

#include "bridge/request_line.hpp"

namespace orvane::bridge {
namespace {

// Hosts that name this machine, as the URL parser serialises them (IPv6 in
// brackets). Other loopback addresses such as 127.0.0.2 are not on the list.
constexpr std::array<std::string_view, 3> kLocalHosts = {"localhost", "127.0.0.1", "[::1]"};

}  // namespace

Result<url::Url> validate_outbound_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return fail("Invalid URL: " + parsed.error().description);
  const std::string scheme = parsed->scheme();
  if (scheme == "https") return std::move(*parsed);
  if (scheme == "http") {
    const std::string host = parsed->hostname();
    for (const auto local : kLocalHosts) {
      if (host == local) return std::move(*parsed);
    }
  }
  return fail(std::string(kInsecureLink));
}

Result<std::monostate> open_url(const std::string& url) {
  return open_url(url, platform::launch_default_handler);
}

Result<std::monostate> open_url(const std::string& url, const UrlOpener& opener) {
  const auto link = validate_outbound_url(trim_whitespace(url));
  if (!link) return fail(link.error());
  return open_system_browser(link->href(), opener);
}

}  // namespace orvane::bridge
