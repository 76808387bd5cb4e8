/*
 * Decides whether a link may leave the app and, if it may, hands it to the system's browser. The
 * open_url overloads all end in the three-argument one, which trims, validates and then opens.
 * Validation tries the web rule first and looks at the support address only when that rule has
 * refused. A refusal returns as a failed result before the opener is involved.
 */
#include "bridge/outbound_link.hpp"

#include <array>

#include "bridge/request_line.hpp"
#include "bridge/support_mail_link.hpp"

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

Result<url::Url> validate_open_url_link(std::string_view text, std::string_view support_address) {
  auto link = validate_outbound_url(text);
  if (link || support_address.empty()) return link;
  auto parsed = url::parse(text);
  if (parsed && is_support_mail_link(*parsed, support_address)) return std::move(*parsed);
  // Hands back the first refusal, so a rejected mailto: link reports the web rule's message.
  return link;
}

Result<std::monostate> open_url(const std::string& url, std::string_view support_address) {
  return open_url(url, support_address, platform::run_url_opener);
}

Result<std::monostate> open_url(const std::string& url, const UrlOpener& opener) {
  return open_url(url, {}, opener);
}

Result<std::monostate> open_url(const std::string& url, std::string_view support_address, const UrlOpener& opener) {
  const auto link = validate_open_url_link(trim_whitespace(url), support_address);
  if (!link) return fail(link.error());
  return open_system_browser(link->href(), opener);
}

}  // namespace orvane::bridge
