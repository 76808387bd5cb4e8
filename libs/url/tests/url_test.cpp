// Unit tests for the URL parser beyond the WPT data: failure descriptions, the
// record accessors, set_query, hostile inputs, and the JSON pre-pass.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json_lone_surrogates.hpp"
#include "orvane/url.hpp"
#include "url_internal.hpp"

namespace {

using orvane::url::HostType;
using orvane::url::parse;

// One input that must fail, with the exact text expected in the error's description.
struct FailureCase {
  std::string input;
  const char* base;  // nullptr: no base
  std::string description;
};

// Number rows sit at or far beyond a limit: 65536 is one past the largest port, and 0x100000000 is
// 2^32, one past the largest IPv4 address. The twenty-digit port does not fit in 64 bits, so it
// must still read as out of range and not wrap to a valid value.
TEST(UrlFailure, DescriptionsNameTheFault) {
  const FailureCase cases[] = {
      {"foo", nullptr, "relative URL without a base"},
      {"//example.com", nullptr, "relative URL without a base"},
      {"x", "mailto:someone@example.com", "relative URL with an opaque-path base"},
      {"x", "not a URL", "invalid base URL"},
      {"http://example.com:65536/", nullptr, "port out of range"},
      {"http://example.com:99999999999999999999/", nullptr, "port out of range"},
      {"http://example.com:8a/", nullptr, "invalid port number"},
      {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"http://0x100000000/", nullptr, "invalid IPv4 address"},
      {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"http://[::1/", nullptr, "invalid IPv6 address"},
      {"http://exa%20mple.com/", nullptr, "invalid domain character"},
      {"http://a<b/", nullptr, "invalid domain character"},
      {"sc://a^b/", nullptr, "invalid host character"},
      {"http://user@/", nullptr, "missing host"},
      {"http:///", nullptr, "missing host"},
      {"sc://:1/", nullptr, "missing host"},
      {"http://\xE2\x80\x8D/", nullptr, "domain to ASCII failed"},  // a lone ZERO WIDTH JOINER
      {"http://%C2%AD/", nullptr, "empty host"},                      // SOFT HYPHEN maps to nothing
  };
  for (const auto& c : cases) {
    // A string_view must not be built from a null pointer, so a case without a base takes the
    // one-argument overload.
    const auto result = c.base ? parse(c.input, std::string_view(c.base)) : parse(c.input);
    // The streamed message is evaluated only when the assertion fails, which is when a URL exists,
    // so result->href() is not reached on an error result.
    ASSERT_FALSE(result.has_value()) << c.input << " parsed as " << result->href();
    EXPECT_EQ(result.error().description, c.description) << c.input;
  }
}

// A bare "?" or "#" leaves a component that is present but empty. query() and fragment() keep that
// apart from an absent one, whereas search() returns an empty string for the bare "?".
TEST(UrlRecord, AccessorsTellNullFromEmpty) {
  auto plain = parse("https://user:pw@EXAMPLE.com:8080/a/b?#");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->scheme(), "https");
  EXPECT_TRUE(plain->is_special());
  EXPECT_EQ(plain->query(), std::optional<std::string>(""));  // empty, not null
  EXPECT_EQ(plain->search(), "");
  EXPECT_EQ(plain->fragment(), std::optional<std::string>(""));
  EXPECT_EQ(plain->port_number(), std::optional<std::uint16_t>(8080));
  EXPECT_EQ(plain->host_type(), HostType::domain);
  EXPECT_EQ(plain->host(), "example.com:8080");
  EXPECT_FALSE(plain->has_opaque_path());

  auto bare = parse("https://example.com:443/");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->query(), std::nullopt);
  EXPECT_EQ(bare->fragment(), std::nullopt);
  EXPECT_EQ(bare->port_number(), std::nullopt);  // the default port is dropped

  auto opaque = parse("mailto:someone@example.com?subject=hi");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->host_type(), HostType::none);
  EXPECT_EQ(opaque->query(), std::optional<std::string>("subject=hi"));

  struct HostCase {
    std::string input;
    HostType type;
    std::string hostname;
  } hosts[] = {
      {"http://0x7f.1/", HostType::ipv4, "127.0.0.1"},
      {"http://[0:0:0:0:0:ffff:1.2.3.4]/", HostType::ipv6, "[::ffff:102:304]"},
      {"sc://%C3%A9t%C3%A9/", HostType::opaque, "%C3%A9t%C3%A9"},
      {"sc:///p", HostType::empty, ""},
      {"file://localhost/C:/x", HostType::empty, ""},
      {"http://xn--nxasmq6b.com/", HostType::domain, "xn--nxasmq6b.com"},
  };
  for (const auto& h : hosts) {
    auto url = parse(h.input);
    ASSERT_TRUE(url) << h.input;
    EXPECT_EQ(url->host_type(), h.type) << h.input;
    EXPECT_EQ(url->hostname(), h.hostname) << h.input;
  }
}

// The first replacement has the same length as "old", so the fragment stays where it was. Removing
// the query then moves it four bytes left, and the empty query moves it one byte right for the
// lone '?'.
TEST(UrlRecord, SetQueryKeepsFragmentAndOffsets) {
  auto url = parse("http://h/p?old#frag");
  ASSERT_TRUE(url);
  url->set_query("a=1");
  EXPECT_EQ(url->href(), "http://h/p?a=1#frag");
  EXPECT_EQ(url->search(), "?a=1");
  EXPECT_EQ(url->hash(), "#frag");
  url->set_query(std::nullopt);
  EXPECT_EQ(url->href(), "http://h/p#frag");
  EXPECT_EQ(url->query(), std::nullopt);
  EXPECT_EQ(url->pathname(), "/p");
  url->set_query("");
  EXPECT_EQ(url->href(), "http://h/p?#frag");
  EXPECT_EQ(url->search(), "");
}

// References resolve against the directory "/a/b/". Surplus ".." segments stop at the root, an
// empty reference keeps the query but drops the fragment, and "%2e" counts as a dot:
// "./%2e/%2E%2e/z" climbs one level to "/a/z".
TEST(UrlRecord, RelativeToParsedBase) {
  auto base = parse("http://example.com/a/b/c?q#f");
  ASSERT_TRUE(base);
  const std::pair<std::string, std::string> cases[] = {
      {"d", "http://example.com/a/b/d"},
      {"../../../../d", "http://example.com/d"},
      {"?x", "http://example.com/a/b/c?x"},
      {"#y", "http://example.com/a/b/c?q#y"},
      {"", "http://example.com/a/b/c?q"},
      {"//other/x", "http://other/x"},
      {"./%2e/%2E%2e/z", "http://example.com/a/z"},
  };
  for (const auto& [input, href] : cases) {
    // This overload takes a pointer to an already parsed base, so one base serves every row.
    auto url = parse(input, &*base);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->href(), href) << input;
  }
}

// The URL keeps short serializations inline and long ones on the heap: copies,
// moves and set_query must carry every length across that limit intact.
TEST(UrlRecord, CopiesMovesAndSetQueryAcrossTheInlineLimit) {
  auto make = [](std::size_t href_size) {
    std::string href = "https://h/";
    href.append(href_size - href.size() - 5, 'p');
    return href + "?q#fr";
  };
  for (const std::size_t size : {40u, 127u, 128u, 129u, 300u, 5000u}) {
    const std::string href = make(size);
    auto parsed = parse(href);
    ASSERT_TRUE(parsed) << size;
    const orvane::url::Url& url = *parsed;
    ASSERT_EQ(url.href(), href) << size;
    const std::string pathname = url.pathname();
    // Reads the components as well as href(), because a copied string with stale offsets would
    // still give the right href.
    auto same = [&](const orvane::url::Url& other, const char* how) {
      EXPECT_EQ(other.href(), href) << how << " " << size;
      EXPECT_EQ(other.pathname(), pathname) << how << " " << size;
      EXPECT_EQ(other.search(), "?q") << how << " " << size;
      EXPECT_EQ(other.hash(), "#fr") << how << " " << size;
    };
    orvane::url::Url copied(url);
    same(copied, "copy");
    // The target already holds a short or a long URL, so assignment has to replace either kind of
    // content with each source size.
    for (const std::size_t other_size : {40u, 300u}) {
      auto assigned = parse(make(other_size));
      ASSERT_TRUE(assigned);
      *assigned = url;
      same(*assigned, "copy-assigned");
      auto move_assigned = parse(make(other_size));
      ASSERT_TRUE(move_assigned);
      // The move takes a fresh copy, which leaves url intact for the later rounds and for the
      // final check that the source is unchanged.
      orvane::url::Url source(url);
      *move_assigned = std::move(source);
      same(*move_assigned, "move-assigned");
    }
    orvane::url::Url moved(std::move(copied));
    same(moved, "moved");
    // Growing and shrinking the query moves the serialization across the limit.
    const std::string long_query(200, 'x');
    // The expected strings cut the 5 bytes of "?q#fr" from href. At size 40 the serialization
    // grows to 35 + 1 + 200 + 3 = 239 bytes, and dropping the query then shrinks it to 38.
    moved.set_query(long_query);
    EXPECT_EQ(moved.href(), href.substr(0, href.size() - 5) + "?" + long_query + "#fr") << size;
    EXPECT_EQ(moved.hash(), "#fr") << size;
    moved.set_query(std::nullopt);
    EXPECT_EQ(moved.href(), href.substr(0, href.size() - 5) + "#fr") << size;
    EXPECT_EQ(moved.pathname(), pathname) << size;
    EXPECT_EQ(url.href(), href) << "source unchanged " << size;
  }
}

// Userinfo is written as it is read: an empty password drops its ':', no
// credentials drop the '@', and a later '@' is percent-encoded into whichever
// of username and password is being read.
TEST(UrlRecord, UserinfoOffsets) {
  struct Case {
    const char* input;
    const char* href;
    const char* username;
    const char* password;
    const char* host;
  };
  const Case cases[] = {
      {"http://:@h/", "http://h/", "", "", "h"},
      {"http://u:@h:81/", "http://u@h:81/", "u", "", "h:81"},
      {"http://:p@h/", "http://:p@h/", "", "p", "h"},
      {"http://a@b@h/", "http://a%40b@h/", "a%40b", "", "h"},
      {"http://a:b@c:d@h/", "http://a:b%40c%3Ad@h/", "a", "b%40c%3Ad", "h"},
      {"sc://u:p@[::1]:5/x", "sc://u:p@[::1]:5/x", "u", "p", "[::1]:5"},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->username(), c.username) << c.input;
    EXPECT_EQ(url->password(), c.password) << c.input;
    EXPECT_EQ(url->host(), c.host) << c.input;
  }
}

// Components copied from a base land at the base's offsets; a path that would
// read as an authority gets "/." in front, which shifts query and fragment.
TEST(UrlRecord, ComponentsFromBaseAndDotPrefix) {
  struct Case {
    const char* input;
    const char* base;
    const char* href;
    const char* pathname;
    const char* search;
    const char* hash;
  };
  const Case cases[] = {
      {"x?q#f", "http://u:p@h:8/a/b", "http://u:p@h:8/a/x?q#f", "/a/x", "?q", "#f"},
      {"#g", "http://u:p@h:8/a/b?q", "http://u:p@h:8/a/b?q#g", "/a/b", "?q", "#g"},
      {"#g", "sc:opaque?q", "sc:opaque?q#g", "opaque", "?q", "#g"},
      {"d", "file:///C:/a/b", "file:///C:/a/d", "/C:/a/d", "", ""},
      {"..", "file:///C:/", "file:///C:/", "/C:/", "", ""},
      {"x", "sc:/a/b", "sc:/a/x", "/a/x", "", ""},
      {"web+demo:/.//x?q#f", nullptr, "web+demo:/.//x?q#f", "//x", "?q", "#f"},
      {"..//x?q", "sc:/a/b", "sc:/.//x?q", "//x", "?q", ""},
      {"file://localhost/C|/x", nullptr, "file:///C:/x", "/C:/x", "", ""},
  };
  for (const auto& c : cases) {
    auto url = c.base ? parse(c.input, std::string_view(c.base)) : parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->pathname(), c.pathname) << c.input;
    EXPECT_EQ(url->search(), c.search) << c.input;
    EXPECT_EQ(url->hash(), c.hash) << c.input;
  }
}

// Invalid UTF-8 reads as U+FFFD, as a JavaScript string would reach the parser.
TEST(UrlHostileInput, InvalidUtf8BecomesReplacementCharacter) {
  // \xFF and the unfinished \xC3 each become one U+FFFD, which is EF BF BD in UTF-8 and so
  // "%EF%BF%BD" in the path. The '(' after \xC3 is not swallowed with it.
  auto path = parse("http://h/\xFF\xC3(");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->pathname(), "/%EF%BF%BD%EF%BF%BD(");
  EXPECT_FALSE(parse("http://h\xFF/"));  // U+FFFD is not allowed in a domain
  auto opaque = parse("sc://h\xFF/");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->hostname(), "h%EF%BF%BD");
}

// Each input repeats one construct about a million times, and the results are checked by size or
// by a computed string. No time limit is asserted.
TEST(UrlHostileInput, MegabyteInputsParseCorrectly) {
  const std::size_t n = 1 << 20;
  std::string dots = "http://h/";
  while (dots.size() < n) dots += "../";
  auto a = parse(dots + "x");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->href(), "http://h/x");

  std::string deep = "http://h";
  while (deep.size() < n) deep += "/aaaa";
  deep += "/..";
  auto b = parse(deep);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->pathname(), deep.substr(8, deep.size() - 8 - 7));  // "aaaa/.." at the end goes

  const std::string percents(n, '%');
  auto c = parse("http://h/?" + percents + "#" + percents);
  ASSERT_TRUE(c);
  // '%' is in neither the query nor the fragment percent-encode set, so the n signs stay single
  // bytes, plus one for the leading '?' or '#'.
  EXPECT_EQ(c->search().size(), n + 1);
  EXPECT_EQ(c->hash().size(), n + 1);

  auto dotted = parse("http://" + std::string(n, '.') + "/");  // empty labels: a domain, not a number
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->hostname().size(), n);
  auto ats = parse("http://" + std::string(n, '@') + "h/");
  ASSERT_TRUE(ats);
  EXPECT_EQ(ats->username().size(), (n - 1) * 3);  // every '@' but the last is "%40"
  auto host = parse("http://" + std::string(n, 'a') + ".com/");
  ASSERT_TRUE(host);
  // The label is far longer than the 63 bytes DNS permits, yet the host is accepted whole, with 4
  // more bytes for ".com".
  EXPECT_EQ(host->hostname().size(), n + 4);
}

// A parsed URL's serialization parses back to itself (the URL serializer and
// parser round-trip), for random inputs built from URL-ish pieces.
TEST(UrlHostileInput, RandomInputsRoundTripOrFail) {
  const char* pieces[] = {"http:", "https:", "file:", "sc:", "//", "/", "\\", "?", "#", "@", ":", ".", "..",
                          "%2e", "%", "%41", "[", "]", "::", "1", "0x", "255", "a", "B", " ", "\t", "\xC3\xA9",
                          "\xFF", "C|", "xn--", "\xE2\x80\x8D", "localhost", "\x01", "|"};
  // The fixed seed makes each run try the same inputs, since the standard defines the output
  // sequence of mt19937. A failure can thus be reproduced.
  std::mt19937 rng(12345);
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    // Gives 0 to 11 pieces. With none the input is empty, which cannot parse without a base and is
    // skipped like other failures.
    const int count = static_cast<int>(rng() % 12);
    for (int k = 0; k < count; ++k) input += pieces[rng() % std::size(pieces)];
    auto url = parse(input);
    if (!url) continue;
    ++parsed;
    auto again = parse(url->href());
    ASSERT_TRUE(again) << "input <" << input << "> gave <" << url->href() << "> which fails";
    EXPECT_EQ(again->href(), url->href()) << "input <" << input << ">";
  }
  // Inputs that fail to parse are skipped, so without this floor the test could pass while
  // checking almost nothing.
  EXPECT_GT(parsed, 1000);
}

// The last part fills all the bytes left over, so "127.0.1" is valid, but 65536 in "1.2.65536" is
// one too big for two bytes. A leading 0 means octal, which makes "08" fail, and a bare "0x"
// counts as zero. One trailing dot is allowed, an empty part in the middle is not.
TEST(UrlInternals, Ipv4NumberForms) {
  using orvane::url::detail::parse_ipv4;
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"0x7f.1", 0x7F000001u},  {"017700000001", 0x7F000001u}, {"2130706433", 0x7F000001u},
      {"127.0.1", 0x7F000001u}, {"1.2.3.4.", 0x01020304u},     {"0x", 0u},
      {"1.2.3.08", std::nullopt}, {"4294967296", std::nullopt}, {"1.2.65536", std::nullopt},
      {"256.1.1.1", std::nullopt}, {"1..2", std::nullopt},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(parse_ipv4(input), expected) << input;
}

TEST(JsonPrepass, LoneSurrogatesBecomeReplacementCharacter) {
  using orvane::url::tools::replace_lone_surrogate_escapes;
  EXPECT_EQ(replace_lone_surrogate_escapes(R"("a\uD800b")"), R"("a\uFFFDb")");
  EXPECT_EQ(replace_lone_surrogate_escapes(R"("\uDC00\uD83D")"), R"("\uFFFD\uFFFD")");
  EXPECT_EQ(replace_lone_surrogate_escapes(R"("\uD83D\uDE00")"), R"("\uD83D\uDE00")");  // a pair stays
  EXPECT_EQ(replace_lone_surrogate_escapes(R"("\\uD800")"), R"("\\uD800")");            // an escaped backslash
}

}  // namespace
