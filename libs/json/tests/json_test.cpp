#include <orvane/json.hpp>

#include <gtest/gtest.h>

namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The scalar in the middle adds no level, so depth 2 gives {"a":{"a":1}}, which is two containers
// deep.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

struct DepthCase {
  // Becomes the test's name suffix, so it must be unique in the suite and hold only characters
  // GoogleTest accepts there.
  const char* name;
  std::string text;
  bool accepted;
};

class Depth : public testing::TestWithParam<DepthCase> {};

TEST_P(Depth, LimitHoldsWhileParsing) {
  const auto& c = GetParam();
  const auto plain = orvane::json::read(c.text);
  const auto ordered = orvane::json::read<nlohmann::ordered_json>(c.text);
  EXPECT_EQ(plain.has_value(), c.accepted);
  EXPECT_EQ(ordered.has_value(), c.accepted);
  if (!c.accepted) {
    EXPECT_EQ(plain.error(), "JSON value nested too deeply (more than 128 levels)");
  } else {
    // An accepted container is expected to be exactly 128 deep; a shallower accepted case would
    // need its own expected depth.
    EXPECT_EQ(orvane::json::depth_of(*plain), c.text.front() == '[' || c.text.front() == '{' ? 128u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Json, Depth,
    testing::Values(DepthCase{"arrays128", nested_arrays(128), true}, DepthCase{"arrays129", nested_arrays(129), false},
                    DepthCase{"arrays100000", nested_arrays(100000), false},
                    DepthCase{"objects128", nested_objects(128), true},
                    DepthCase{"objects129", nested_objects(129), false},
                    DepthCase{"objects100000", nested_objects(100000), false},
                    // Deep nesting that never closes is refused by depth, not read to the end.
                    DepthCase{"unclosed100000", std::string(100000, '['), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Json, MalformedTextsFailWithTheParsersDescription) {
  // "1 2" and {"a":1} x start with a complete value; they fail because the reader is strict about
  // text left after it.
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "1 2", "{\"a\":1} x", "nul"}) {
    const auto parsed = orvane::json::read(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_NE(parsed.error().find("parse error"), std::string::npos) << text << ": " << parsed.error();
  }
}

TEST(Json, ReadsValuesAndKeepsMemberOrderInOrderedJson) {
  // The members are deliberately not in alphabetical order: plain nlohmann::json would sort them.
  // 2.5e3 stays a floating-point number, hence 2500.0.
  const auto parsed = orvane::json::read<nlohmann::ordered_json>(R"({"z":1,"a":[true,null,"x"],"m":{"k":2.5e3}})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->dump(), R"({"z":1,"a":[true,null,"x"],"m":{"k":2500.0}})");
  EXPECT_EQ(orvane::json::depth_of(*parsed), 2u);
}

TEST(Json, ALowerLimitIsHonoured) {
  EXPECT_TRUE(orvane::json::read("[[1]]", 2).has_value());
  EXPECT_EQ(orvane::json::read("[[[1]]]", 2).error(), "JSON value nested too deeply (more than 2 levels)");
}

// A repeated member name keeps its last value, but the limit counts what the
// text opens: the replaced value's levels count too (the fuzz target once took
// the kept value's depth for the text's).
TEST(Json, TheLimitCountsTheLevelsOfAReplacedMember) {
  const std::string_view text = R"({"a":{"b":{"c":1}},"a":[2]})";
  EXPECT_EQ(orvane::json::read(text, 2).error(), "JSON value nested too deeply (more than 2 levels)");
  const auto parsed = orvane::json::read(text, 3);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->dump(), R"({"a":[2]})");
  EXPECT_EQ(orvane::json::depth_of(*parsed), 2u);
}

}  // namespace
