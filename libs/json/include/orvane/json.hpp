#pragma once
// The one rule for reading JSON that comes from outside the process (bridge
// messages, request bodies, the update manifest): the nesting depth is limited
// while parsing, so no later walk or copy of the value can exhaust the stack.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <orvane/result.hpp>

namespace orvane::json {

// Objects and arrays nested deeper than this are refused.
inline constexpr std::size_t kMaxDepth = 128;

inline std::string too_deep_message(std::size_t limit) {
  return "JSON value nested too deeply (more than " + std::to_string(limit) + " levels)";
}

namespace detail {

// The DOM builder of the JSON library, with a depth count on every container
// that opens. Returning false from a handler stops the parser at once.
template <class BasicJson>
class BoundedDomParser : public nlohmann::detail::json_sax_dom_parser<BasicJson> {
  using Base = nlohmann::detail::json_sax_dom_parser<BasicJson>;

 public:
  BoundedDomParser(BasicJson& result, std::size_t limit) : Base(result, false), limit_(limit) {}

  bool start_object(std::size_t elements) { return open() && Base::start_object(elements); }
  bool start_array(std::size_t elements) { return open() && Base::start_array(elements); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& last_token, const Exception& ex) {
    error_ = ex.what();
    return Base::parse_error(position, last_token, ex);
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  bool open() {
    if (++depth_ > limit_) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  std::size_t limit_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace detail

// Parses one complete JSON text. Fails with the parser's description, or with
// `too_deep_message` when containers nest deeper than `limit`.
template <class BasicJson = nlohmann::json>
Result<BasicJson> read(std::string_view text, std::size_t limit = kMaxDepth) {
  BasicJson result;
  detail::BoundedDomParser<BasicJson> builder(result, limit);
  const bool complete = BasicJson::sax_parse(text.begin(), text.end(), &builder,
                                             nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (builder.too_deep()) return fail(too_deep_message(limit));
  if (!complete || builder.is_errored()) {
    return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return result;
}

// Depth of a value already in memory (a scalar is 0, `[]` is 1), found without
// recursion. For checking what is about to be stored or sent.
template <class BasicJson>
std::size_t depth_of(const BasicJson& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const BasicJson*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace orvane::json
