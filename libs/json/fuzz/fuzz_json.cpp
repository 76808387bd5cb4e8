// libFuzzer target for the depth-bounded JSON reader.
//
// Input layout: the first byte picks the depth limit (1 to 15, or the default
// 128 when it is a multiple of 16); the rest is the JSON text. Beyond not
// crashing, every input must keep these properties:
//  - a value that reads is no deeper than the limit;
//  - it reads again at the depth the text opens (its own depth, or more when
//    a repeated member name's replaced value was deeper), and is refused as
//    too deep one level below that (the limit counts containers opened);
//  - its serialization reads back to a value of the same depth and, when all
//    its numbers are finite, to an equal value;
//  - a refusal for depth happens only when the limit is below what the text
//    opens (the same text, read under the default limit, opens more levels
//    than that limit, or fails for another reason).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/json.hpp>

namespace {

using Json = nlohmann::json;

void check(bool ok, const char* what, std::size_t size) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s for %zu bytes\n", what, size);
  std::abort();
}

bool all_numbers_finite(const Json& value) {
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* node = pending.back();
    pending.pop_back();
    if (node->is_number_float() && !std::isfinite(node->get<double>())) return false;
    if (node->is_structured()) {
      for (const auto& child : *node) pending.push_back(&child);
    }
  }
  return true;
}

// The depth a text that reads at `high` opens: the least limit it reads at,
// from `low` (the depth of the value it reads to) up. It is the value's own
// depth, or more where a repeated member name's earlier value (which the
// reader opens, then replaces) was deeper than the value kept.
std::size_t opened_depth(std::string_view text, std::size_t low, std::size_t high) {
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (orvane::json::read(text, middle)) high = middle;
    else low = middle + 1;
  }
  return low;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = bytes[0] % 16 == 0 ? orvane::json::kMaxDepth : bytes[0] % 16;
  const std::string_view text(reinterpret_cast<const char*>(bytes + 1), size - 1);
  const std::string too_deep = orvane::json::too_deep_message(limit);

  const auto parsed = orvane::json::read(text, limit);
  if (!parsed) {
    check(!parsed.error().empty(), "a refusal has a message", size);
    if (parsed.error() == too_deep && limit < orvane::json::kMaxDepth) {
      // Deeper than `limit`: then under the default limit it is either read
      // at a depth above `limit`, or refused for a reason of its own.
      const auto wide = orvane::json::read(text);
      if (wide) {
        const std::size_t opened = opened_depth(text, orvane::json::depth_of(*wide), orvane::json::kMaxDepth);
        check(opened > limit, "too deep only past the limit", size);
      }
    }
    return 0;
  }

  const std::size_t depth = orvane::json::depth_of(*parsed);
  check(depth <= limit, "depth within the limit", size);
  const std::size_t opened = opened_depth(text, depth, limit);
  check(orvane::json::read(text, opened).has_value(), "reads at the depth it opens", size);
  if (opened > 0) {
    const auto below = orvane::json::read(text, opened - 1);
    check(!below && below.error() == orvane::json::too_deep_message(opened - 1), "refused one level below", size);
  }

  const std::string dumped = parsed->dump();
  const auto again = orvane::json::read(dumped, limit);
  check(again.has_value(), "the serialization reads back", size);
  check(orvane::json::depth_of(*again) == depth, "the serialization keeps the depth", size);
  if (all_numbers_finite(*parsed)) check(*again == *parsed, "the serialization reads back equal", size);
  return 0;
}
