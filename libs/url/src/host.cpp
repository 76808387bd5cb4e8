// Host parsing and serializing (WHATWG URL Standard "Hosts"), with domain to
// ASCII done by ICU's UTS #46 implementation.
#include <unicode/uidna.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "url_internal.hpp"

namespace orvane::url::detail {

namespace {
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;  // far above any valid IPv4 number

// Splits on '.' and calls f(part, is_last) for each part.
template <class F>
void split_on_dot(std::string_view input, F&& f) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      f(input.substr(start), true);
      return;
    }
    f(input.substr(start, dot - start), false);
    start = dot + 1;
  }
}
}  // namespace

std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  // 1. If input is the empty string, then return failure.
  if (input.empty()) return std::nullopt;
  // 2. Let validationError be false.
  bool validation_error = false;
  // 3. Let R be 10.
  int radix = 10;
  // 4. If input contains at least two code points and the first two are "0X" or "0x":
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    // validationError = true; remove the first two code points; R = 16.
    validation_error = true;
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    // 5. Otherwise, if at least two code points and the first is "0": validationError,
    // remove it, R = 8.
    validation_error = true;
    input.remove_prefix(1);
    radix = 8;
  }
  // 6. If input is the empty string, then return (0, true).
  if (input.empty()) return Ipv4Number{0, true};
  // 7. If input contains a code point that is not a radix-R digit, then return failure.
  // 8. Let output be the mathematical integer value of input in radix R.
  std::uint64_t output = 0;
  for (char c : input) {
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      if (!is_ascii_digit(c) || c - '0' >= radix) return std::nullopt;
      digit = c - '0';
    }
    output = output * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (output > kSaturated) output = kSaturated;
  }
  // 9. Return (output, validationError).
  return Ipv4Number{output, validation_error};
}

bool ends_in_a_number(std::string_view input) {
  // 1. Let parts be the result of strictly splitting input on U+002E (.).
  // 2. If the last item in parts is the empty string: if parts's size is 1, return
  // false; remove the last item.
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;  // parts was « "" » ... or « "", "" », whose last is ""
  } else if (input.empty()) {
    return false;
  }
  // 3. Let last be the last item in parts.
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // 4. If last is non-empty and contains only ASCII digits, then return true.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); }))
    return true;
  // 5. If parsing last as an IPv4 number does not return failure, then return true.
  if (parse_ipv4_number(last)) return true;
  // 6. Return false.
  return false;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // 1. Let parts be the result of strictly splitting input on U+002E (.).
  // 2. If the last item in parts is the empty string: validation error; if parts's
  // size is greater than 1, remove the last item from parts.
  if (!input.empty() && input.back() == '.' ) {
    const std::string_view trimmed = input.substr(0, input.size() - 1);
    // parts has more than one item exactly when input contains a '.'; it does.
    input = trimmed;
    if (input.empty()) {
      // parts was « "", "" »: now « "" », whose only item fails below.
      return std::nullopt;
    }
  }
  // 3. If parts's size is greater than 4, return failure.
  if (std::count(input.begin(), input.end(), '.') > 3) return std::nullopt;
  // 4. Let numbers be an empty list.
  std::uint64_t numbers[4];
  std::size_t count = 0;
  bool failed = false;
  // 5. For each part of parts: let result be the IPv4 number parsing of part; failure
  // fails; append result[0] to numbers.
  split_on_dot(input, [&](std::string_view part, bool) {
    if (failed) return;
    const auto result = parse_ipv4_number(part);
    if (!result) {
      failed = true;
      return;
    }
    numbers[count++] = result->value;
  });
  if (failed) return std::nullopt;
  // 7. If any item in numbers but the last is greater than 255, return failure.
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  // 8. If the last item in numbers is greater than or equal to 256^(5 - numbers's size),
  // return failure.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  // 9. Let ipv4 be the last item in numbers.
  std::uint64_t ipv4 = numbers[count - 1];
  // 10-11. For each n in numbers except the last: ipv4 += n * 256^(3 - counter).
  for (std::size_t counter = 0; counter + 1 < count; ++counter)
    ipv4 += numbers[counter] << (8 * (3 - counter));
  // 12. Return ipv4.
  return static_cast<std::uint32_t>(ipv4);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  // 1. Let address be a new IPv6 address whose pieces are all 0.
  std::array<std::uint16_t, 8> address{};
  // 2. Let pieceIndex be 0. 3. Let compress be null. 4. Let pointer be a pointer for input.
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  const std::size_t n = input.size();
  auto c_at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  // 5. If c is ':': if remaining does not start with ':', failure; pointer += 2;
  // pieceIndex++; compress = pieceIndex.
  if (c_at(pointer) == ':') {
    if (c_at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  // 6. While c is not the EOF code point:
  while (c_at(pointer) != -1) {
    // 6.1. If pieceIndex is 8, failure.
    if (piece_index == 8) return std::nullopt;
    // 6.2. If c is ':': if compress is non-null, failure; pointer++, pieceIndex++,
    // compress = pieceIndex, continue.
    if (c_at(pointer) == ':') {
      if (compress != -1) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    // 6.3. Let value and length be 0.
    unsigned value = 0;
    int length = 0;
    // 6.4. While length < 4 and c is an ASCII hex digit: value = value * 0x10 + c; pointer++, length++.
    while (length < 4 && is_ascii_hex_digit(c_at(pointer))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(c_at(pointer)));
      ++pointer;
      ++length;
    }
    // 6.5. If c is '.':
    if (c_at(pointer) == '.') {
      // 6.5.1. If length is 0, failure.
      if (length == 0) return std::nullopt;
      // 6.5.2. Decrease pointer by length.
      pointer -= static_cast<std::size_t>(length);
      // 6.5.3. If pieceIndex is greater than 6, failure.
      if (piece_index > 6) return std::nullopt;
      // 6.5.4. Let numbersSeen be 0.
      int numbers_seen = 0;
      // 6.5.5. While c is not the EOF code point:
      while (c_at(pointer) != -1) {
        // 1. Let ipv4Piece be null.
        int ipv4_piece = -1;
        // 2. If numbersSeen > 0: if c is '.' and numbersSeen < 4, pointer++; else failure.
        if (numbers_seen > 0) {
          if (c_at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        // 3. If c is not an ASCII digit, failure.
        if (!is_ascii_digit(c_at(pointer))) return std::nullopt;
        // 4. While c is an ASCII digit:
        while (is_ascii_digit(c_at(pointer))) {
          const int number = c_at(pointer) - '0';
          // ipv4Piece null: number; ipv4Piece 0: failure; else ipv4Piece * 10 + number.
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          // If ipv4Piece is greater than 255, failure.
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // 5. address[pieceIndex] = address[pieceIndex] * 0x100 + ipv4Piece.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        // 6. numbersSeen++. 7. If numbersSeen is 2 or 4, pieceIndex++.
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      // 6.5.6. If numbersSeen is not 4, failure.
      if (numbers_seen != 4) return std::nullopt;
      // 6.5.7. Break.
      break;
    }
    // 6.6. Otherwise, if c is ':': pointer++; if c is then EOF, failure.
    if (c_at(pointer) == ':') {
      ++pointer;
      if (c_at(pointer) == -1) return std::nullopt;
    } else if (c_at(pointer) != -1) {
      // 6.7. Otherwise, if c is not the EOF code point, failure.
      return std::nullopt;
    }
    // 6.8. address[pieceIndex] = value. 6.9. pieceIndex++.
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // 7. If compress is non-null: move the pieces after compress to the end.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // 8. Otherwise, if compress is null and pieceIndex is not 8, failure.
    return std::nullopt;
  }
  // 9. Return address.
  return address;
}

void serialize_ipv4_address(std::string& out, std::uint32_t address) {
  // For each i in 1..4: prepend n % 256, joined with '.'.
  char buf[4];
  for (int i = 3; i >= 0; --i) {
    const unsigned part = (address >> (8 * i)) & 0xFF;
    auto res = std::to_chars(buf, buf + sizeof buf, part);
    out.append(buf, res.ptr);
    if (i != 0) out.push_back('.');
  }
}

void serialize_ipv6_address(std::string& out, const std::array<std::uint16_t, 8>& address) {
  // 2. compress: the first longest sequence of two or more 0 pieces, or none.
  int compress = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_len = j - i;
      compress = i;
    }
    i = j;
  }
  // 3. Let ignore0 be false.
  bool ignore0 = false;
  // 4. For each pieceIndex in 0..7:
  for (int piece_index = 0; piece_index < 8; ++piece_index) {
    // 4.1. If ignore0 and address[pieceIndex] is 0, continue; otherwise ignore0 = false.
    if (ignore0 && address[piece_index] == 0) continue;
    ignore0 = false;
    // 4.2. If compress is pieceIndex: append "::" (first piece) or ":", ignore0 = true, continue.
    if (compress == piece_index) {
      out.append(piece_index == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    // 4.3. Append address[pieceIndex] as the shortest lowercase hexadecimal.
    char buf[4];
    auto res = std::to_chars(buf, buf + sizeof buf, address[piece_index], 16);
    out.append(buf, res.ptr);
    // 4.4. If pieceIndex is not 7, append ':'.
    if (piece_index != 7) out.push_back(':');
  }
}

namespace {

// Opaque-host parser.
bool parse_opaque_host(std::string_view input, std::string& out) {
  // 1. If input contains a forbidden host code point, failure.
  for (char c : input)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return false;
  // 4. Return the UTF-8 percent-encoding of input using the C0 control percent-encode set.
  percent_encode_into(out, input, c0_control_percent_encode_set);
  return true;
}

// What the host parser's first pass looks for, byte by byte.
enum HostByteClass : std::uint8_t {
  kNeedsDecoding = 1,  // '%' or a byte of a non-ASCII code point
  kForbidden = 2,      // a forbidden domain code point other than '%'
  kUpper = 4,          // an ASCII upper alpha
};
constexpr std::array<std::uint8_t, 256> host_byte_class = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80 || c == '%')
      classes[c] = kNeedsDecoding;
    else if (is_forbidden_domain_code_point(c))
      classes[c] = kForbidden;
    else if (c >= 'A' && c <= 'Z')
      classes[c] = kUpper;
  }
  return classes;
}();

const UIDNA* uts46() {
  // UTS #46 with CheckBidi, CheckJoiners, nontransitional processing;
  // UseSTD3ASCIIRules and VerifyDnsLength (beStrict) false, CheckHyphens false.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    return U_FAILURE(status) ? nullptr : p;
  }();
  return idna;
}

// Domain to ASCII with beStrict false. Writes to out; false on failure.
bool domain_to_ascii(std::string_view domain, std::string& out, const char*& error) {
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::size_t out_start = out.size();
  if (ascii) {
    // An ASCII domain: ASCII lowercasing (see parse_host).
    for (char c : domain) out.push_back(ascii_lower(c));
  } else {
    // 1. Let result be the result of running UTS #46 ToASCII.
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > 0x7FFFFFF) {
      error = "domain to ASCII failed";
      return false;
    }
    thread_local std::string dest;
    dest.resize(std::max<std::size_t>(domain.size() * 4 + 64, 256));
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), dest.data(),
                                         static_cast<int32_t>(dest.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      dest.resize(static_cast<std::size_t>(len) + 1);
      status = U_ZERO_ERROR;
      info = UIDNA_INFO_INITIALIZER;
      len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), dest.data(),
                                   static_cast<int32_t>(dest.size()), &info, &status);
    }
    // Errors that CheckHyphens=false and VerifyDnsLength=false do not report.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // 2. If result is a failure value (and domain is not an ASCII string, handled
    // above), domain-to-ASCII validation error, return failure.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) {
      error = "domain to ASCII failed";
      return false;
    }
    out.append(dest.data(), static_cast<std::size_t>(len));
  }
  // 3. If result is the empty string, domain-to-ASCII validation error, return failure.
  if (out.size() == out_start) {
    error = "empty host";
    return false;
  }
  // 4. If result contains a forbidden domain code point, failure.
  for (std::size_t i = out_start; i < out.size(); ++i) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(out[i]))) {
      error = "invalid domain character";
      return false;
    }
  }
  // 5. Return result.
  return true;
}

}  // namespace

HostType parse_host(std::string_view input, bool is_opaque, std::string& out, const char*& error) {
  // 1. If input starts with '[': it must end with ']'; return the IPv6 parse of the inside.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) {
      error = "invalid IPv6 address";
      return HostType::none;
    }
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) {
      error = "invalid IPv6 address";
      return HostType::none;
    }
    out.push_back('[');
    serialize_ipv6_address(out, *address);
    out.push_back(']');
    return HostType::ipv6;
  }
  // 2. If isOpaque is true, return the result of opaque-host parsing input.
  if (is_opaque) {
    if (!parse_opaque_host(input, out)) {
      error = "invalid host character";
      return HostType::none;
    }
    return input.empty() ? HostType::empty : HostType::opaque;
  }
  // 3. Assert: input is not the empty string.
  // 4. Let domain be the result of running UTF-8 decode without BOM on the percent-decoding of input.
  const std::size_t out_start = out.size();
  // With beStrict false, domain to ASCII of an ASCII string is its ASCII lowercasing:
  // where Unicode ToASCII succeeds it changes nothing but case (a label that decodes
  // from Punycode must be valid as it stands, so it encodes back to itself), and
  // where it fails the URL Standard takes the lowercased domain.
  // One pass over input: is it plain (ASCII with no '%': nothing to decode), does it
  // hold a forbidden domain code point, an ASCII upper alpha?
  unsigned seen = 0;
  for (char ch : input) seen |= host_byte_class[static_cast<unsigned char>(ch)];
  if ((seen & kNeedsDecoding) == 0) {
    // 5 (ASCII). asciiDomain is input, ASCII lowercased; step 4 of domain to ASCII
    // still rejects forbidden domain code points.
    if ((seen & kForbidden) != 0) {
      error = "invalid domain character";
      return HostType::none;
    }
    out.append(input);
    if ((seen & kUpper) != 0)
      for (std::size_t i = out_start; i < out.size(); ++i) out[i] = ascii_lower(out[i]);
  } else {
    thread_local std::string decoded, domain;
    decoded.clear();
    domain.clear();
    percent_decode_into(decoded, input);
    utf8_decode_without_bom_into(domain, decoded);
    // 5. Let asciiDomain be the result of running domain to ASCII with domain and false.
    // 6. If asciiDomain is failure, return failure.
    if (!domain_to_ascii(domain, out, error)) {
      out.resize(out_start);
      return HostType::none;
    }
  }
  const std::string_view ascii_domain = std::string_view(out).substr(out_start);
  // 7. If asciiDomain ends in a number, return the result of IPv4 parsing asciiDomain.
  if (ends_in_a_number(ascii_domain)) {
    const auto ipv4 = parse_ipv4(ascii_domain);
    if (!ipv4) {
      error = "invalid IPv4 address";
      return HostType::none;
    }
    out.resize(out_start);
    serialize_ipv4_address(out, *ipv4);
    return HostType::ipv4;
  }
  // 8. Return asciiDomain.
  return HostType::domain;
}

}  // namespace orvane::url::detail
