#pragma once
// Building blocks of the URL parser: code point classes, percent-encode sets,
// UTF-8 handling and the host parser (WHATWG URL Standard, UTS #46).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/url.hpp"

namespace orvane::url::detail {

// ---- Code point classes (ASCII; every other byte is part of a non-ASCII code point) ----

constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_alphanumeric(int c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }
constexpr int hex_value(int c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Forbidden host code point: U+0000, TAB, LF, CR, SPACE, # / : < > ? @ [ \ ] ^ |
constexpr bool is_forbidden_host_code_point(int c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Forbidden domain code point: forbidden host code points, C0 controls, '%', U+007F.
constexpr bool is_forbidden_domain_code_point(int c) {
  return is_forbidden_host_code_point(c) || (c >= 0 && c <= 0x1F) || c == '%' || c == 0x7F;
}

// Windows drive letter: an ASCII alpha followed by ':' or '|'.
constexpr bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
// Normalized Windows drive letter: second code point is ':'.
constexpr bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// Starts with a Windows drive letter: length >= 2, the first two code points are
// a Windows drive letter, and the length is 2 or the third is / \ ? or #.
constexpr bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// ---- Percent-encode sets ----

struct PercentEncodeSet {
  std::array<bool, 256> bits{};
  constexpr bool contains(unsigned char c) const { return bits[c]; }
};

constexpr PercentEncodeSet make_c0_control_percent_encode_set() {
  PercentEncodeSet s;
  for (int i = 0; i < 256; ++i) s.bits[i] = i < 0x20 || i > 0x7E;  // C0 controls and > U+007E
  return s;
}
constexpr PercentEncodeSet extend(PercentEncodeSet s, std::string_view extra) {
  for (char c : extra) s.bits[static_cast<unsigned char>(c)] = true;
  return s;
}

// C0 control percent-encode set: C0 controls and all code points greater than U+007E (~).
inline constexpr PercentEncodeSet c0_control_percent_encode_set = make_c0_control_percent_encode_set();
// Fragment: C0 control set and SPACE " < > `.
inline constexpr PercentEncodeSet fragment_percent_encode_set = extend(c0_control_percent_encode_set, " \"<>`");
// Query: C0 control set and SPACE " # < >.
inline constexpr PercentEncodeSet query_percent_encode_set = extend(c0_control_percent_encode_set, " \"#<>");
// Special-query: query set and '.
inline constexpr PercentEncodeSet special_query_percent_encode_set = extend(query_percent_encode_set, "'");
// Path: query set and ? ^ ` { }.
inline constexpr PercentEncodeSet path_percent_encode_set = extend(query_percent_encode_set, "?^`{}");
// Userinfo: path set and / : ; = @ [ \ ] ^ |.
inline constexpr PercentEncodeSet userinfo_percent_encode_set = extend(path_percent_encode_set, "/:;=@[\\]^|");
// Component: userinfo set and $ % & + ,.
inline constexpr PercentEncodeSet component_percent_encode_set = extend(userinfo_percent_encode_set, "$%&+,");
// application/x-www-form-urlencoded: component set and ! ' ( ) ~.
inline constexpr PercentEncodeSet application_x_www_form_urlencoded_percent_encode_set =
    extend(component_percent_encode_set, "!'()~");

// Percent-encodes one byte into out when it is in the set, else appends it.
inline void percent_encode_byte(std::string& out, unsigned char c, const PercentEncodeSet& set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (set.contains(c)) {
    const char enc[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(enc, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// UTF-8 percent-encode every code point of a UTF-8 string (byte by byte, which
// is the same thing for valid UTF-8). With space_as_plus, U+0020 becomes '+'.
void percent_encode_into(std::string& out, std::string_view input, const PercentEncodeSet& set,
                         bool space_as_plus = false);

// The same without space_as_plus, appending runs of bytes outside the set at once.
inline void percent_encode_run(std::string& out, std::string_view input, const PercentEncodeSet& set) {
  const std::size_t n = input.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i;
    while (j < n && !set.contains(static_cast<unsigned char>(input[j]))) ++j;
    out.append(input.data() + i, j - i);
    if (j == n) break;
    percent_encode_byte(out, static_cast<unsigned char>(input[j]), set);
    i = j + 1;
  }
}

// ---- Delimiters: the bytes that end a run in the authority, host, port and path states ----

enum DelimiterBits : std::uint8_t {
  kSlashQuestionHash = 1,  // '/', '?', '#'
  kBackslash = 2,          // '\' (a delimiter in special URLs)
  kAtSign = 4,             // '@'
  kColon = 8,              // ':'
  kBracket = 16,           // '[', ']'
};
inline constexpr std::array<std::uint8_t, 256> delimiter_bits = [] {
  std::array<std::uint8_t, 256> bits{};
  bits['/'] = bits['?'] = bits['#'] = kSlashQuestionHash;
  bits['\\'] = kBackslash;
  bits['@'] = kAtSign;
  bits[':'] = kColon;
  bits['['] = bits[']'] = kBracket;
  return bits;
}();

// The index of the first byte at or after i with one of the delimiter bits in
// mask, or input.size().
inline std::size_t find_delimiter(std::string_view input, std::size_t i, unsigned mask) {
  while (i < input.size() && (delimiter_bits[static_cast<unsigned char>(input[i])] & mask) == 0) ++i;
  return i;
}

// Appends input from i up to the first byte with a delimiter bit in mask,
// percent-encoding the bytes in set; returns the index where it stopped.
inline std::size_t percent_encode_until(std::string& out, std::string_view input, std::size_t i, unsigned mask,
                                        const PercentEncodeSet& set) {
  std::size_t run = i;
  for (; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if ((delimiter_bits[c] & mask) != 0) break;
    if (set.contains(c)) {
      out.append(input.data() + run, i - run);
      percent_encode_byte(out, c, set);
      run = i + 1;
    }
  }
  out.append(input.data() + run, i - run);
  return i;
}

// Percent-decode into out (bytes).
void percent_decode_into(std::string& out, std::string_view input);

// ---- UTF-8 ----

bool is_valid_utf8(std::string_view bytes);
// UTF-8 decode without BOM (the BOM is kept), written back as UTF-8: every
// invalid sequence becomes U+FFFD as the WHATWG Encoding Standard's decoder does.
void utf8_decode_without_bom_into(std::string& out, std::string_view bytes);

// ---- Hosts ----

// IPv4 number parser: the value (saturated above 2^32) and whether a
// validation error occurred, or nullopt for failure.
struct Ipv4Number {
  std::uint64_t value;
  bool validation_error;
};
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input);
bool ends_in_a_number(std::string_view input);
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);
void serialize_ipv4_address(std::string& out, std::uint32_t address);
void serialize_ipv6_address(std::string& out, const std::array<std::uint16_t, 8>& address);

// Host parser: writes the serialized host to out. On failure returns
// HostType::none and sets error to a short description.
HostType parse_host(std::string_view input, bool is_opaque, std::string& out, const char*& error);

}  // namespace orvane::url::detail
