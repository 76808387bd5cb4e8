#include "bridge/support_mail_link.hpp"

#include <algorithm>
#include <string>

namespace orvane::bridge {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// C0 controls and DEL: a decoded CR or LF would let the value end its header
// line and start another (Bcc:, say) in the message the mail program builds.
bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace

bool is_support_mail_link(const url::Url& link, std::string_view support_address) {
  if (support_address.empty() || link.scheme() != "mailto" || !link.has_opaque_path()) return false;
  if (link.fragment()) return false;

  // to = addr-spec *("," addr-spec): the decoded whole must be the one address,
  // so a second address, encoded comma or not, never matches.
  if (!equal_ignoring_ascii_case(url::percent_decode(link.pathname()), support_address)) return false;

  // hfields = "?" hfield *("&" hfield); hfield = hfname "=" hfvalue. Exactly
  // one field: a second one ("&cc=", "&body=", another "subject=") refuses.
  const auto query = link.query();
  if (!query) return false;
  const std::string_view field = *query;
  if (field.find('&') != std::string_view::npos) return false;
  const auto equals = field.find('=');
  if (equals == std::string_view::npos) return false;
  if (!equal_ignoring_ascii_case(field.substr(0, equals), "subject")) return false;
  return !has_control_character(url::percent_decode(field.substr(equals + 1)));
}

}  // namespace orvane::bridge
