// Percent-encoding, percent-decoding, UTF-8 decoding and the
// application/x-www-form-urlencoded codec (WHATWG URL and Encoding Standards).
#include <algorithm>

#include "url_internal.hpp"

namespace orvane::url {
namespace detail {

void percent_encode_into(std::string& out, std::string_view input, const PercentEncodeSet& set,
                         bool space_as_plus) {
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    if (space_as_plus && c == ' ') {
      out.push_back('+');
    } else {
      percent_encode_byte(out, c, set);
    }
  }
}

void percent_decode_into(std::string& out, std::string_view input) {
  const std::size_t n = input.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char byte = input[i];
    // 1-2. If byte is not '%', or the two bytes after it are not both ASCII hex
    // digits, append byte.
    if (byte != '%' || i + 2 >= n || !is_ascii_hex_digit(input[i + 1]) ||
        !is_ascii_hex_digit(input[i + 2])) {
      out.push_back(byte);
      continue;
    }
    // 3. Otherwise append the byte the two hex digits denote and skip them.
    out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
    i += 2;
  }
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    int needed;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
      needed = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
      needed = 3;
    } else {
      return false;
    }
    if (end - p <= needed) return false;
    if (p[1] < lower || p[1] > upper) return false;
    for (int k = 2; k <= needed; ++k)
      if (p[k] < 0x80 || p[k] > 0xBF) return false;
    p += needed + 1;
  }
  return true;
}

void utf8_decode_without_bom_into(std::string& out, std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  // The WHATWG Encoding Standard's UTF-8 decoder.
  int bytes_needed = 0, bytes_seen = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  std::size_t seq_start = 0;
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (bytes_needed == 0) {
      if (byte <= 0x7F) {
        out.push_back(static_cast<char>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        seq_start = i;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        bytes_needed = 2;
        seq_start = i;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        bytes_needed = 3;
        seq_start = i;
      } else {
        out.append(kReplacement, 3);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // Error: emit U+FFFD and process this byte again.
      bytes_needed = bytes_seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.append(kReplacement, 3);
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    ++bytes_seen;
    if (bytes_seen == bytes_needed) {
      out.append(bytes.substr(seq_start, static_cast<std::size_t>(bytes_needed) + 1));
      bytes_needed = bytes_seen = 0;
    }
  }
  if (bytes_needed != 0) out.append(kReplacement, 3);
}

namespace {
// Input strings of the API are USVStrings: invalid UTF-8 is read as U+FFFD.
std::string_view as_scalar_values(std::string_view s, std::string& storage) {
  if (is_valid_utf8(s)) return s;
  storage.clear();
  utf8_decode_without_bom_into(storage, s);
  return storage;
}
}  // namespace

}  // namespace detail

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  detail::percent_decode_into(out, input);
  return out;
}

QueryPairs parse_form_urlencoded(std::string_view input) {
  QueryPairs output;
  std::string scratch;
  // 1. Let sequences be the result of splitting input on 0x26 (&).
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    const std::string_view bytes = input.substr(start, amp - start);
    start = amp + 1;
    // 3.1. If bytes is the empty byte sequence, then continue.
    if (bytes.empty()) continue;
    // 3.2-3.3. Split on the first '=' into name and value (value empty when there is none).
    const std::size_t eq = bytes.find('=');
    std::string_view name = bytes.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : bytes.substr(eq + 1);
    // 3.4. Replace any 0x2B (+) in name and value with 0x20 (SP).
    // 3.5. nameString and valueString: UTF-8 decode without BOM of the percent-decoding.
    auto decode = [&scratch](std::string_view part) {
      scratch.assign(part);
      std::replace(scratch.begin(), scratch.end(), '+', ' ');
      std::string decoded;
      detail::percent_decode_into(decoded, scratch);
      std::string result;
      result.reserve(decoded.size());
      detail::utf8_decode_without_bom_into(result, decoded);
      return result;
    };
    // 3.6. Append (nameString, valueString) to output.
    output.emplace_back(decode(name), decode(value));
  }
  // 4. Return output.
  return output;
}

std::string serialize_form_urlencoded(const QueryPairs& tuples) {
  // 1. Let output be the empty string.
  std::string output;
  std::string storage;
  // 3. For each tuple of tuples:
  for (const auto& [tuple_name, tuple_value] : tuples) {
    // 3.4. If output is not the empty string, append U+0026 (&).
    if (!output.empty()) output.push_back('&');
    // 3.2. name: percent-encode after encoding with the application/x-www-form-urlencoded set, spaceAsPlus.
    detail::percent_encode_into(output, detail::as_scalar_values(tuple_name, storage),
                                detail::application_x_www_form_urlencoded_percent_encode_set, true);
    // 3.5. Append name, U+003D (=), and value.
    output.push_back('=');
    // 3.3. value: likewise.
    detail::percent_encode_into(output, detail::as_scalar_values(tuple_value, storage),
                                detail::application_x_www_form_urlencoded_percent_encode_set, true);
  }
  // 4. Return output.
  return output;
}

void append_search_param(Url& url, std::string_view name, std::string_view value) {
  // URLSearchParams is initialized from the URL's query (empty list when null).
  QueryPairs list;
  if (auto q = url.query()) list = parse_form_urlencoded(*q);
  // append(name, value): append a new name-value pair to the list, then run the update steps.
  std::string storage;
  std::string name_string(detail::as_scalar_values(name, storage));
  std::string value_string(detail::as_scalar_values(value, storage));
  list.emplace_back(std::move(name_string), std::move(value_string));
  // Update steps 1-2: serializedQuery is the serialization, null when it is the empty string.
  std::string serialized = serialize_form_urlencoded(list);
  // 3. Set the URL's query to serializedQuery. (A non-empty list never serializes to the
  // empty string, so the opaque-path trailing-space stripping of step 4 cannot apply.)
  if (serialized.empty()) {
    url.set_query(std::nullopt);
  } else {
    url.set_query(std::move(serialized));
  }
}

}  // namespace orvane::url
