#pragma once
// The one mail link the app hands to the user's mail program: a message to the
// support address with a subject and nothing else. It is how a user whom the
// invite-only service has not admitted asks for access. Every other mailto:
// link stays refused by the outbound link gate.
#include <string_view>

#include <orvane/url.hpp>

namespace orvane::bridge {

// Whether `link` is "mailto:{support_address}?subject={text}" in the sense of
// RFC 6068: exactly one address, equal to `support_address` in any ASCII case
// once percent-decoded; exactly one header field, named "subject" in any case,
// whose decoded value holds no control character (so no CR or LF can start a
// header of its own); no fragment. An empty support address admits nothing.
bool is_support_mail_link(const url::Url& link, std::string_view support_address);

}  // namespace orvane::bridge
