#pragma once
// JSON text may hold lone UTF-16 surrogate escapes (\uD800 without its pair).
// A JavaScript string holding one becomes U+FFFD when turned into a USVString,
// which is what the URL parser sees; the JSON reader rejects them. This pre-pass
// rewrites every lone surrogate escape to \uFFFD and leaves the rest as it is.
#include <string>
#include <string_view>

namespace orvane::url::tools {

inline std::string replace_lone_surrogate_escapes(std::string_view text) {
  auto hex4 = [&](std::size_t at, unsigned& value) {
    if (at + 4 > text.size()) return false;
    value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[at + k];
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else return false;
      value = value * 16 + d;
    }
    return true;
  };
  // Is there a "\uXXXX" escape at `at`, and what is its value?
  auto escape_at = [&](std::size_t at, unsigned& value) {
    return at + 1 < text.size() && text[at] == '\\' && text[at + 1] == 'u' && hex4(at + 2, value);
  };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    unsigned value;
    if (!escape_at(i, value)) {  // another escape: copy it whole so "\\u..." stays untouched
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (value >= 0xD800 && value <= 0xDBFF) {
      unsigned low;
      if (escape_at(i + 6, low) && low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text.substr(i, 12));  // a proper pair
        i += 12;
        continue;
      }
      out.append("\\uFFFD");
      i += 6;
      continue;
    }
    if (value >= 0xDC00 && value <= 0xDFFF) {
      out.append("\\uFFFD");
      i += 6;
      continue;
    }
    out.append(text.substr(i, 6));
    i += 6;
  }
  return out;
}

}  // namespace orvane::url::tools
