// libFuzzer target: arbitrary bytes through everything the listeners do with
// a request before choosing a response. Beyond "no crash, no sanitizer
// report" it checks what the listeners rely on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/request_line.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::bridge;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The decoded text is well-formed UTF-8: decoding it again changes nothing.
  const std::string text = decode_utf8_lossy(bytes);
  check(decode_utf8_lossy(text) == text);

  const std::string_view line = first_line(text);
  check(line.find('\n') == std::string_view::npos);

  const auto tokens = split_whitespace(line);
  for (const auto token : tokens) {
    check(!token.empty());
    check(split_whitespace(token).size() == 1);
  }
  check(trim_whitespace(line).empty() == tokens.empty());

  const bool accepted = is_return_request(line);
  check(!accepted || (tokens.size() >= 2 && tokens[0] == "GET" && tokens[1].starts_with("/return")));

  if (tokens.size() >= 2) {
    if (const auto query = callback_query(tokens[1])) {
      for (const auto& [name, value] : *query) {
        check(decode_utf8_lossy(name) == name);
        check(decode_utf8_lossy(value) == value);
      }
    }
  }
  return 0;
}
