/*
 * Turns the raw bytes of a request into the few facts the listeners act on, and supplies the
 * white-space trimming used for links. utf8_sequence is the base: the lossy decoder, the splitter
 * and the trimmer all advance by the length it reports, so they agree on where a character ends.
 * Apart from the decoder and callback_query, which build new strings, results are views into the
 * caller's text and must not outlive it.
 */
#include "bridge/request_line.hpp"

#include <cstdint>

#include <orvane/url.hpp>

namespace orvane::bridge {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or the
// length of its maximal ill-formed prefix as a negative number (at least 1).
// Table 3-7 of the Unicode Standard gives the well-formed byte ranges.
int utf8_sequence(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Reads a byte unconditionally, so `bytes` must not be empty; the loops below check that before
  // calling.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  int length;
  // The second byte alone has lead-dependent limits. After E0 and F0 the raised minimum shuts out
  // overlong forms, after ED the lowered maximum shuts out surrogates, and after F4 it stops at
  // U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    // Text cut off inside a character: E2 82 at the end gives -2, so both bytes become one
    // replacement. E2 28 gives -1, and 28 is then read as a character of its own.
    if (static_cast<std::size_t>(i) >= bytes.size()) return -i;
    const unsigned char b = byte(static_cast<std::size_t>(i));
    const bool in_range = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!in_range) return -i;
  }
  return length;
}

// The code point of a well-formed sequence of `length` bytes.
char32_t code_point(std::string_view bytes, int length) {
  // The step through unsigned char matters where char is signed: E2 would otherwise be
  // sign-extended and spoil the shifts.
  const auto byte = [&](int i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
  switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    // For example E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
             (byte(3) & 0x3F);
  }
}

// The White_Space property of the Unicode Character Database (PropList.txt).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the white-space character at the start of `text`, or 0.
std::size_t white_space_at(std::string_view text) {
  const int length = utf8_sequence(text);
  if (length <= 0) return 0;
  return is_white_space(code_point(text, length)) ? static_cast<std::size_t>(length) : 0;
}

// Length of one character (or one ill-formed byte run) at the start of `text`.
std::size_t step_at(std::string_view text) {
  const int length = utf8_sequence(text);
  return static_cast<std::size_t>(length > 0 ? length : -length);
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const int length = utf8_sequence(bytes);
    if (length > 0) {
      text.append(bytes.substr(0, static_cast<std::size_t>(length)));
      bytes.remove_prefix(static_cast<std::size_t>(length));
    } else {
      text.append(kReplacement);
      bytes.remove_prefix(static_cast<std::size_t>(-length));
    }
  }
  return text;
}

std::string_view first_line(std::string_view text) {
  const auto feed = text.find('\n');
  if (feed == std::string_view::npos) return text;
  std::string_view line = text.substr(0, feed);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0, at = 0;
  while (at < text.size()) {
    if (const std::size_t space = white_space_at(text.substr(at))) {
      // Nothing lies between two adjacent white-space characters, so `at` equals `start` and no
      // empty token is stored.
      if (at > start) tokens.push_back(text.substr(start, at - start));
      at += space;
      start = at;
    } else {
      // Ill-formed bytes stay inside the token. The step is at least 1, so the loop always
      // advances.
      at += step_at(text.substr(at));
    }
  }
  if (at > start) tokens.push_back(text.substr(start, at - start));
  return tokens;
}

std::string_view trim_whitespace(std::string_view text) {
  const auto tokens = split_whitespace(text);
  if (tokens.empty()) return text.substr(0, 0);
  // The tokens point into `text`, so the distance from the first to the last spans the inner
  // spaces too: " a b " yields "a b".
  const char* begin = tokens.front().data();
  const char* end = tokens.back().data() + tokens.back().size();
  return {begin, static_cast<std::size_t>(end - begin)};
}

bool is_return_request(std::string_view request_line) {
  const auto tokens = split_whitespace(request_line);
  if (tokens.size() < 2 || tokens[0] != "GET") return false;
  const std::string_view target = tokens[1];
  // Accepts "/return?x=1" but not "/returned" or "/return/". The protocol version after the target
  // is not looked at.
  return target == "/return" || (target.size() > 7 && target.starts_with("/return?"));
}

std::optional<CallbackQuery> callback_query(std::string_view target) {
  const std::string text = "http://127.0.0.1" + std::string(target);
  const auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  CallbackQuery query;
  for (auto& [name, value] : url::parse_form_urlencoded(parsed->query().value_or(""))) {
    // Overwriting is what makes the last value win: "?a=1&a=2" leaves a = "2". A target without a
    // query gives an empty map, not nullopt.
    query.insert_or_assign(std::move(name), std::move(value));
  }
  return query;
}

}  // namespace orvane::bridge
