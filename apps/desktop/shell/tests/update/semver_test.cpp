#include <gtest/gtest.h>

#include <algorithm>

#include "update/semver.hpp"

namespace {

using orvane::update::compare;
using orvane::update::parse_version;
using orvane::update::strip_leading_v;

orvane::update::Version v(std::string_view text) {
  auto parsed = parse_version(strip_leading_v(text));
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
  return parsed.value_or(orvane::update::Version{});
}

// With 0.2.7 installed, which announced versions are updates.
TEST(Semver, UpdatesOverTheInstalledVersion) {
  const struct {
    const char* announced;
    bool update;
  } cases[] = {
      {"0.2.7", false},        {"v0.2.7", false},      {"0.2.8", true},          {"v0.2.8", true},
      {"0.2.8-beta.1", true},  {"0.2.7-beta.1", false}, {"0.2.7+2", true},       {"0.2.6", false},
      {"0.3.0", true},         {"1.0.0", true},         {"0.2.10", true},        {"0.10.0", true},
      {"0.2.7+0", true},       {"0.1.99", false},       {"0.2.700000000000000000000000000000", true},
  };
  const auto installed = v("0.2.7");
  for (const auto& c : cases) EXPECT_EQ(compare(installed, v(c.announced)) < 0, c.update) << c.announced;
}

// The standard's ordering example, plus build metadata ranked last: every
// version is below the next one.
TEST(Semver, PrecedenceFollowsTheStandardsOrder) {
  const char* ordered[] = {
      "1.0.0-alpha", "1.0.0-alpha.1",  "1.0.0-alpha.beta", "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",          "1.0.0+1",          "1.0.0+2",     "1.0.0+10",      "1.0.0+build",
      "1.0.0+build.1", "1.0.1",        "1.1.0",            "2.0.0",       "10.0.0",
  };
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_TRUE(compare(v(ordered[i]), v(ordered[i + 1])) < 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(compare(v(ordered[i + 1]), v(ordered[i])) > 0) << ordered[i + 1] << " > " << ordered[i];
  }
  for (const char* text : ordered) EXPECT_TRUE(compare(v(text), v(text)) == 0) << text;
  // Numeric identifiers rank below alphanumeric ones; numbers compare as numbers.
  EXPECT_TRUE(compare(v("1.0.0-1"), v("1.0.0-a")) < 0);
  EXPECT_TRUE(compare(v("1.0.0-9"), v("1.0.0-10")) < 0);
  EXPECT_TRUE(compare(v("1.0.0-Z"), v("1.0.0-a")) < 0);  // ASCII order
}

TEST(Semver, ParsesTheGrammarOnly) {
  const char* valid[] = {"0.0.0", "1.2.3", "1.2.3-0", "1.2.3-alpha-1.x-y", "1.2.3+001.build-5", "1.2.3-rc.1+sha.abc"};
  for (const char* text : valid) {
    const auto parsed = parse_version(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->text(), text);
  }
  const char* invalid[] = {"",       "1",        "1.2",      "1.2.3.4",  "01.2.3",     "1.02.3",  "1.2.03",
                           "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",  "1.2.3+a+b",  "1.2.3-é", "v1.2.3",
                           " 1.2.3", "1.2.3 ",   "-1.2.3",   "1.2.x",    "1.2.3-a_b"};
  for (const char* text : invalid) EXPECT_FALSE(parse_version(text)) << text;
}

}  // namespace
