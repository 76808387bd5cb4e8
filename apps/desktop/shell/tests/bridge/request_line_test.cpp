// How the listeners read a request: lossy UTF-8, the request line, tokens,
// the return-request rule and the callback query.
#include "bridge/request_line.hpp"

#include <gtest/gtest.h>

namespace orvane::bridge {
namespace {

// Runs the request-parsing functions over literal inputs, with no socket involved. Most tests hold
// a local table of cases and loop over it, so a new rule usually means a new row, and a failing
// row prints its input. Bytes outside ASCII are written as hex escapes to keep the exact wire form
// visible. The constant here is U+FFFD in UTF-8, which both the decoder's and the query's
// expectations use.
constexpr std::string_view kFFFD = "\xEF\xBF\xBD";

// A sequence that begins well and breaks off is replaced as a whole, while a byte that cannot
// continue its lead is counted by itself. E2 82 could still become a three-byte character, so it
// gives one replacement; after ED only 80 to 9F may follow, so ED A0 80 gives three.
TEST(DecodeUtf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  const std::string R(kFFFD);
  // Some literals are split after an escape because a hex digit would otherwise be read into it,
  // as in "\xFF" "b". The row with a zero byte passes its length, since a view made from a plain
  // literal would end at that byte.
  struct Case {
    std::string_view bytes;
    std::string text;
  } cases[] = {
      {"GET /return HTTP/1.1", "GET /return HTTP/1.1"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC0\xAF", R + R},                          // overlong: both bytes are lone
      {"\xE2\x82", R},                              // truncated at the end: one replacement
      {"\xE2\x82" "A", R + "A"},                    // truncated before ASCII
      {"\xED\xA0\x80", R + R + R},                  // surrogate: the lead cannot start it
      {"\xF4\x90\x80\x80", R + R + R + R},          // above U+10FFFF
      {"\xF0\x9F\x98", R},                          // three of four bytes
      {std::string_view("\x00z", 2), std::string("\x00z", 2)},
      {"\x80\x80", R + R},                          // lone continuation bytes
  };
  for (const auto& c : cases) {
    // PrintToString shows unprintable bytes as escapes, so a failing row stays readable.
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << testing::PrintToString(std::string(c.bytes));
  }
}

// Only a line feed ends the line, and at most one carriage return before it is dropped: "GET
// /\r\r\n" keeps the first of its two. Text without a line feed comes back whole, and a request
// that starts with a line break has an empty first line.
TEST(FirstLine, StopsAtTheFirstLineFeedAndDropsOneCarriageReturn) {
  struct Case {
    std::string_view text, line;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "GET / HTTP/1.1"},
      {"GET / HTTP/1.1\nHost: x", "GET / HTTP/1.1"},
      {"GET /", "GET /"},
      {"GET /\r\r\n", "GET /\r"},
      {"\r\nGET /", ""},
      {"GET /\rmore", "GET /\rmore"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_line(c.text), c.line) << c.text;
}

// A run of separators counts once and the ends add no empty tokens, so blank text gives an empty
// list. U+FFFD does not separate: a bad byte replaced between method and target leaves them as one
// token.
TEST(SplitWhitespace, SplitsAtRunsOfUnicodeWhiteSpace) {
  using Tokens = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Tokens tokens;
  } cases[] = {
      {"GET /return HTTP/1.1", {"GET", "/return", "HTTP/1.1"}},
      {"  GET\t\t/return  ", {"GET", "/return"}},
      {"GET\xC2\xA0/return", {"GET", "/return"}},            // no-break space
      {"GET\xE3\x80\x80/return\xE2\x80\xA8x", {"GET", "/return", "x"}},  // ideographic, line sep.
      {"GET\xE2\x80\x8B/return", {"GET\xE2\x80\x8B/return"}},  // zero-width space is not white space
      {"GET\xEF\xBF\xBD/return", {"GET\xEF\xBF\xBD/return"}},
      {"", {}},
      {" \t\v\f", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_whitespace(c.text), c.tokens) << c.text;
}

// White space within the text stays, and text made of nothing else becomes empty. The multi-byte
// cases are a no-break space in front and an em space behind.
TEST(TrimWhitespace, TrimsBothEndsOnly) {
  EXPECT_EQ(trim_whitespace("  https://a.test/x y \n"), "https://a.test/x y");
  EXPECT_EQ(trim_whitespace("\xC2\xA0state\xE2\x80\x83"), "state");
  EXPECT_EQ(trim_whitespace(" \t "), "");
  EXPECT_EQ(trim_whitespace(""), "");
}

// Method and target must match exactly, case included, and whatever follows the target is ignored.
// The target is either "/return" itself or starts with "/return?", which is why "/returned",
// "/return/" and "/return#top" fail.
TEST(IsReturnRequest, AcceptsOnlyGetForReturnOrReturnWithQuery) {
  struct Case {
    std::string_view line;
    bool accepted;
  } cases[] = {
      {"GET /return HTTP/1.1", true},
      {"GET /return", true},
      {"GET /return HTTP/9.9 extra tokens", true},
      {"GET /return?", true},  // eight characters, beginning with "/return?"
      {"GET /return?from=page HTTP/1.1", true},
      {"GET   /return?x", true},
      {"\tGET /return", true},
      {"GET /return/ HTTP/1.1", false},
      {"GET /returned HTTP/1.1", false},
      {"GET /return#top HTTP/1.1", false},
      {"GET /Return HTTP/1.1", false},
      {"GET http://127.0.0.1:8977/return HTTP/1.1", false},
      {"POST /return HTTP/1.1", false},
      {"HEAD /return HTTP/1.1", false},
      {"get /return HTTP/1.1", false},
      {"GET", false},
      {"/return", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_return_request(c.line), c.accepted) << c.line;
}

// A plus sign turns into a space before percent escapes are decoded, so "a%2Bb+c" gives "a+b c".
// Empty pieces between ampersands are skipped, but "=v" counts as a pair with an empty name. A
// target without a query gives an empty result, not a missing one.
TEST(CallbackQuery, DecodesFormPairsWithTheLastValueWinning) {
  struct Case {
    std::string_view target;
    CallbackQuery query;
  } cases[] = {
      {"/callback?state=s1&code=c1", {{"state", "s1"}, {"code", "c1"}}},
      {"/?state=first&state=second", {{"state", "second"}}},
      {"/?error_description=Access+was+denied%21%20now", {{"error_description", "Access was denied! now"}}},
      {"/?code=%20%20", {{"code", "  "}}},
      {"/?code=a%2Bb+c", {{"code", "a+b c"}}},
      {"/?code=%FF", {{"code", std::string(kFFFD)}}},           // invalid UTF-8 after decoding
      {"/?code=\xEF\xBF\xBD", {{"code", std::string(kFFFD)}}},  // already replaced on the wire
      {"/?error", {{"error", ""}}},
      {"/?=v&&k=", {{"", "v"}, {"k", ""}}},
      {"/", {}},
      {"/path/only", {}},
      {"/?", {}},
      {"/?a=1#state=frag", {{"a", "1"}}},  // the fragment is not the query
  };
  for (const auto& c : cases) {
    const auto query = callback_query(c.target);
    // Stops the test here on a missing result, because the next line dereferences it.
    ASSERT_TRUE(query.has_value()) << c.target;
    EXPECT_EQ(*query, c.query) << c.target;
  }
}

TEST(CallbackQuery, TargetsThatDoNotMakeAUrlGiveNothing) {
  // Appended to "http://127.0.0.1", these spoil the host or the port.
  for (std::string_view target : {":99999/?state=s", ":port/?state=s", "@/?state=s"}) {
    EXPECT_FALSE(callback_query(target).has_value()) << target;
  }
}

}  // namespace
}  // namespace orvane::bridge
