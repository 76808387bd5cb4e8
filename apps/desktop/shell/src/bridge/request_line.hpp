#pragma once
// The little of HTTP/1.1 that the loopback listeners read: the first line of a
// request, split into tokens, and the query of its target.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::bridge {

// Decodes bytes as UTF-8, replacing each maximal ill-formed subsequence with
// U+FFFD (Unicode 15, section 3.9, "U+FFFD Substitution of Maximal Subparts").
std::string decode_utf8_lossy(std::string_view bytes);

// The text up to the first line feed, without a carriage return just before
// it; the whole text when there is no line feed.
std::string_view first_line(std::string_view text);

// Splits UTF-8 text at runs of Unicode White_Space, skipping empty tokens.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Removes Unicode White_Space from both ends of UTF-8 text.
std::string_view trim_whitespace(std::string_view text);

// Whether a request line asks the return listener for "/return": method
// exactly "GET", target "/return" or "/return?" followed by anything.
bool is_return_request(std::string_view request_line);

// The query of a callback request target, read as the target of a request to
// http://127.0.0.1 and decoded as application/x-www-form-urlencoded; a name
// given more than once keeps its last value. nullopt when the target does not
// make a URL.
using CallbackQuery = std::map<std::string, std::string, std::less<>>;
std::optional<CallbackQuery> callback_query(std::string_view target);

}  // namespace orvane::bridge
