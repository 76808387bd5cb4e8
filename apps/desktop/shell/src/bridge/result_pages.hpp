#pragma once
// The only documents the shell serves to the browser: the sign-in success and
// issue pages and the icon both pages reference. Constants: nothing in them
// depends on the request.
#include <string_view>

namespace orvane::bridge {

// Sent with status 200 when the browser brings back a matching code.
std::string_view success_page();

// Sent with status 400 for every callback that does not end in success.
std::string_view issue_page();

// The ICO file served for "/favicon.ico".
std::string_view page_icon();

}  // namespace orvane::bridge
