// orvane-url: reads JSON lines from stdin, each a JSON string (the input) or an
// array [input, base] (base may be null), and prints one JSON object per line
// with the URL's components, or {"failure": true}.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "json_lone_surrogates.hpp"
#include "orvane/url.hpp"

namespace {

// Each inner pair starts with a string, so the JSON library builds an object, not an array. Its
// default object type sorts keys, so "hash" is printed first whatever the order here.
nlohmann::json describe(const orvane::url::Url& url) {
  return nlohmann::json{{"href", url.href()},         {"protocol", url.protocol()}, {"username", url.username()},
                        {"password", url.password()}, {"host", url.host()},         {"hostname", url.hostname()},
                        {"port", url.port()},         {"pathname", url.pathname()}, {"search", url.search()},
                        {"hash", url.hash()},         {"origin", url.origin()}};
}

std::string process(const std::string& line) {
  nlohmann::json in;
  try {
    in = nlohmann::json::parse(orvane::url::tools::replace_lone_surrogate_escapes(line));
  } catch (const nlohmann::json::exception&) {
    // Bad JSON still yields a line, so answers stay in step with the non-blank input lines.
    return R"({"failure":true,"error":"bad input line"})";
  }
  std::string input;
  std::optional<std::string> base;
  if (in.is_string()) {
    input = in.get<std::string>();
  } else if (in.is_array() && !in.empty() && in.size() <= 2 && in[0].is_string() &&
             (in.size() == 1 || in[1].is_string() || in[1].is_null())) {
    input = in[0].get<std::string>();
    // ["/a"] and ["/a", null] both leave base unset, so the input is parsed on its own.
    if (in.size() == 2 && in[1].is_string()) base = in[1].get<std::string>();
  } else {
    return R"({"failure":true,"error":"bad input line"})";
  }
  auto result = base ? orvane::url::parse(input, std::string_view(*base)) : orvane::url::parse(input);
  if (!result) return nlohmann::json{{"failure", true}, {"error", result.error().description}}.dump();
  // An indent of -1 keeps the object on one line; the replace handler turns invalid UTF-8 into
  // U+FFFD, where the default would throw.
  return describe(*result).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    // getline strips only the '\n', so CRLF input leaves a '\r', and a blank CRLF line would
    // otherwise reach process.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::cout << process(line) << '\n';
  }
  std::cout.flush();
  return 0;
}
