/*
 * Each command makes at most one call on the credential store it is given and reports failure as
 * one text, a prefix for the step followed by the reason. An empty key is refused before the store
 * is touched. Bytes read back are returned as text only once they pass the UTF-8 check at the end,
 * which walks them sequence by sequence.
 */
#include "storage/secure_storage.hpp"

#include <span>

namespace orvane::storage {
namespace {

std::unexpected<std::string> failure(std::string_view prefix, std::string_view description) {
  return fail(std::string(prefix).append(description));
}

// The view borrows the string's buffer, so it holds only while that string lives unchanged.
std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

Result<std::optional<std::string>> secure_get(platform::CredentialStore& store,
                                              const std::string& key) {
  if (key.empty()) return failure(kAccessPrefix, kEmptyKeyText);
  auto found = store.read(kService, key);
  if (!found) return failure(kReadPrefix, platform::describe(found.error()));
  // Two layers: the outer one held a store error, the inner one is empty when there is no item. A
  // missing item is therefore a success with nullopt, which callers can tell from a failed read.
  if (!*found) return std::optional<std::string>();
  std::string text((*found)->begin(), (*found)->end());
  if (!is_utf8(text)) return failure(kReadPrefix, kNotUtf8Text);
  return std::optional<std::string>(std::move(text));
}

Result<std::monostate> secure_set(platform::CredentialStore& store, const std::string& key,
                                  const std::string& value) {
  if (key.empty()) return failure(kWritePrefix, kEmptyKeyText);
  if (auto written = store.write(kService, key, bytes_of(value)); !written) {
    return failure(kWritePrefix, platform::describe(written.error()));
  }
  return std::monostate{};
}

Result<std::monostate> secure_delete(platform::CredentialStore& store, const std::string& key) {
  if (key.empty()) return failure(kAccessPrefix, kEmptyKeyText);
  if (auto removed = store.remove(kService, key); !removed) {
    return failure(kRemovePrefix, platform::describe(removed.error()));
  }
  return std::monostate{};
}

// Table 3-7 of the Unicode standard (well-formed UTF-8 byte sequences): the
// second byte's range depends on the first; later bytes are 80..BF.
bool is_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  const auto continuation = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
  while (p < end) {
    const unsigned char first = *p;
    if (first < 0x80) {
      ++p;
      continue;
    }
    int length = 0;
    // Bounds for the second byte only, narrowed below for four lead bytes. E0 80 80 is refused
    // because 80 lies under the raised low of A0.
    unsigned char low = 0x80, high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
      length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      length = 3;
      if (first == 0xE0) low = 0xA0;   // no overlong 3-byte forms
      if (first == 0xED) high = 0x9F;  // no surrogates D800..DFFF
    } else if (first >= 0xF0 && first <= 0xF4) {
      length = 4;
      if (first == 0xF0) low = 0x90;   // no overlong 4-byte forms
      if (first == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;  // 80..C1 and F5..FF never start a sequence
    }
    // The length test must come first, as it keeps p[1] and the later bytes inside the buffer. For
    // E2 82 at the very end, two bytes remain where three are needed, so the text is refused
    // before p[2] is read.
    if (end - p < length || p[1] < low || p[1] > high) return false;
    for (int i = 2; i < length; ++i) {
      if (!continuation(p[i])) return false;
    }
    p += length;
  }
  return true;
}

}  // namespace orvane::storage
