// application/x-www-form-urlencoded parsing and serializing, and
// append_search_param, as URLSearchParams does them.
#include <gtest/gtest.h>

#include "orvane/url.hpp"

namespace {

using orvane::url::QueryPairs;

// The rows fix the order of the steps: split at '&', skip empty pieces, split at the first '=',
// and turn '+' into a space before percent-decoding. So "c+d%2B" gives "c d+", because a '+' that
// came from %2B must stay a plus.
TEST(FormUrlencoded, Parse) {
  const std::pair<std::string, QueryPairs> cases[] = {
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"a+b=c+d%2B", {{"a b", "c d+"}}},
      {"&&a&=b&", {{"a", ""}, {"", "b"}}},
      {"a==b=", {{"a", "=b="}}},
      {"%zz=%4", {{"%zz", "%4"}}},
      {"%C3%A9=%E2%82%AC", {{"\xC3\xA9", "\xE2\x82\xAC"}}},
      {"x=%FF%C3", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},                // invalid UTF-8: U+FFFD each
      {"x=%F0%9F%98", {{"x", "\xEF\xBF\xBD"}}},                          // truncated sequence: one U+FFFD
      {"%EF%BB%BFk=v", {{"\xEF\xBB\xBFk", "v"}}},                        // the BOM is kept
      {"", {}},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(orvane::url::parse_form_urlencoded(input), expected) << input;
}

// A pair with an empty name and value still writes its '=', so two of them give "=&=", while an
// empty list gives an empty string.
TEST(FormUrlencoded, Serialize) {
  const std::pair<QueryPairs, std::string> cases[] = {
      {{{"a b", "c&d=e"}}, "a+b=c%26d%3De"},
      {{{"*-._", "~!'()"}}, "*-._=%7E%21%27%28%29"},
      {{{"\xC3\xA9", "+"}}, "%C3%A9=%2B"},
      {{{"", ""}, {"", ""}}, "=&="},
      {{{"x", "\xFF"}}, "x=%EF%BF%BD"},  // invalid UTF-8 input reads as U+FFFD
      {{}, ""},
  };
  for (const auto& [pairs, expected] : cases) EXPECT_EQ(orvane::url::serialize_form_urlencoded(pairs), expected);
}

// The pairs hold the separators themselves ('=', '&', '+', '%', '#', '?'), so an unescaped one
// would split or change a pair on the way back.
TEST(FormUrlencoded, RoundTripKeepsPairs) {
  const QueryPairs pairs = {{"k=1&", "v +%"}, {"\xE2\x82\xAC", ""}, {"", "#?"}};
  EXPECT_EQ(orvane::url::parse_form_urlencoded(orvane::url::serialize_form_urlencoded(pairs)), pairs);
}

// Existing pairs are decoded and written again with the new one. In the last row "%zz" is no valid
// escape, so it is read as literal text and its '%' comes out as "%25".
TEST(AppendSearchParam, MatchesSearchParamsAppend) {
  struct Case {
    std::string url, name, value, href;
  } cases[] = {
      {"http://h/p", "a", "b", "http://h/p?a=b"},
      {"http://h/p?x=1+2#f", "a", "b c", "http://h/p?x=1+2&a=b+c#f"},
      {"http://h/p?%7E&&y", "a", "b", "http://h/p?%7E=&y=&a=b"},  // the whole query is re-serialized
      {"http://h/?", "", "", "http://h/?="},
      {"sc:opaque #f", "k", "v", "sc:opaque%20?k=v#f"},
      {"sc:opaque?q=%zz", "k", "\xC3\xA9", "sc:opaque?q=%25zz&k=%C3%A9"},
  };
  for (const auto& c : cases) {
    auto url = orvane::url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    orvane::url::append_search_param(*url, c.name, c.value);
    EXPECT_EQ(url->href(), c.href) << c.url;
  }
}

TEST(PercentDecode, Bytes) {
  EXPECT_EQ(orvane::url::percent_decode("%41%4a%zz%4%"), "AJ%zz%4%");
  // The length 2 is needed because the expected bytes start with NUL, where a string built from
  // the bare literal would end.
  EXPECT_EQ(orvane::url::percent_decode("%00%FF"), std::string("\0\xFF", 2));
}

}  // namespace
