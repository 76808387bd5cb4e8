// The outbound link gate, the `open_url` command and the browser launch
// messages, with a recording stand-in for the system's opener.
#include "bridge/outbound_link.hpp"

#include <gtest/gtest.h>

#include "bridge/sign_in.hpp"

namespace orvane::bridge {
namespace {

constexpr std::string_view kRefused = "Only secure web links can be opened from the app.";

struct RecordingOpener {
  std::vector<std::string> opened;
  Result<platform::OpenerExit> answer = platform::OpenerExit{true, 0};
  UrlOpener as_opener() {
    return [this](const std::string& url) {
      opened.push_back(url);
      return answer;
    };
  }
};

TEST(ValidateOutboundUrl, AppliesTheLinkRuleToTheNormalisedUrl) {
  struct Case {
    std::string_view text;
    std::string_view href;  // empty: refused with the insecure-link message
  } cases[] = {
      {"https://orvane.example/account", "https://orvane.example/account"},
      {"HTTPS://Orvane.EXAMPLE/Privacy?Q=1#Top", "https://orvane.example/Privacy?Q=1#Top"},
      {"https://user:pass@10.0.0.1:444/x", "https://user:pass@10.0.0.1:444/x"},
      {"https://localhost", "https://localhost/"},
      {"http://localhost:5173/class/callback", "http://localhost:5173/class/callback"},
      {"HTTP://LOCALHOST/", "http://localhost/"},
      {"http://127.0.0.1/", "http://127.0.0.1/"},
      {"http://127.0.0.1:8976/x?y", "http://127.0.0.1:8976/x?y"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/"},  // IPv4 in dotted decimal after parsing
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://127.0.0.2/", ""},
      {"http://localhost.example/", ""},
      {"http://orvane.example/", ""},
      {"http://[::2]/", ""},
      {"http://0.0.0.0/", ""},
      {"mailto:support@orvane.example", ""},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"ftp://orvane.example/", ""},
      {"orvane://open", ""},
      {"data:text/html,hi", ""},
  };
  for (const auto& c : cases) {
    const auto result = validate_outbound_url(c.text);
    if (c.href.empty()) {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error(), kRefused) << c.text;
    } else {
      ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error();
      EXPECT_EQ(result->href(), c.href);
    }
  }
}

TEST(ValidateOutboundUrl, TextThatIsNotAnAbsoluteUrlIsInvalid) {
  for (std::string_view text : {"", "   ", "/account", "account/settings", "//orvane.example/x",
                                "https://", "http://exa mple.com/"}) {
    const auto result = validate_outbound_url(text);
    ASSERT_FALSE(result.has_value()) << '"' << text << '"';
    EXPECT_TRUE(result.error().starts_with("Invalid URL: ")) << result.error();
    EXPECT_GT(result.error().size(), std::string_view("Invalid URL: ").size()) << result.error();
  }
}

TEST(OpenUrl, OpensTheTrimmedNormalisedLinkOnce) {
  RecordingOpener opener;
  ASSERT_TRUE(open_url("  \tHTTPS://Orvane.Example/sign-out \n", opener.as_opener()).has_value());
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://orvane.example/sign-out"});
}

TEST(OpenUrl, RefusedOrInvalidLinksNeverReachTheOpener) {
  RecordingOpener opener;
  EXPECT_EQ(open_url("mailto:support@orvane.example", opener.as_opener()).error(), kRefused);
  EXPECT_EQ(open_url("http://127.0.0.2/", opener.as_opener()).error(), kRefused);
  EXPECT_TRUE(open_url("   ", opener.as_opener()).error().starts_with("Invalid URL: "));
  EXPECT_TRUE(opener.opened.empty());
}

// The access-request mail link: only a message to the configured support
// address with a subject passes; every other mailto: link is refused as before.
TEST(OpenUrl, AdmitsOnlyTheSupportMailLink) {
  constexpr std::string_view kSupport = "support@orvane.example";
  struct Case {
    std::string_view text;
    std::string_view opened;  // empty: refused with the insecure-link message
  } cases[] = {
      {"mailto:support@orvane.example?subject=Orvane%20access%20request",
       "mailto:support@orvane.example?subject=Orvane%20access%20request"},
      // The address in any case, the scheme and header name too.
      {"mailto:Support@Orvane.EXAMPLE?subject=Hi", "mailto:Support@Orvane.EXAMPLE?subject=Hi"},
      {"MAILTO:support@orvane.example?SUBJECT=Hi", "mailto:support@orvane.example?SUBJECT=Hi"},
      {"  mailto:support@orvane.example?subject=Hi\n", "mailto:support@orvane.example?subject=Hi"},
      // A percent-encoded address is the same address (RFC 6068 section 2).
      {"mailto:support%40orvane.example?subject=Hi", "mailto:support%40orvane.example?subject=Hi"},
      {"mailto:support@orvane.example?subject=", "mailto:support@orvane.example?subject="},
      // Other addresses.
      {"mailto:help@orvane.example?subject=Hi", ""},
      {"mailto:support@orvane.example.evil.test?subject=Hi", ""},
      {"mailto:xsupport@orvane.example?subject=Hi", ""},
      {"mailto:support@orvane.exampl?subject=Hi", ""},
      {"mailto:?to=support@orvane.example&subject=Hi", ""},
      {"mailto:%20support@orvane.example?subject=Hi", ""},
      // Two addresses, plain or with an encoded comma.
      {"mailto:support@orvane.example,evil@attacker.test?subject=Hi", ""},
      {"mailto:support@orvane.example%2Cevil@attacker.test?subject=Hi", ""},
      // Headers other than one subject.
      {"mailto:support@orvane.example", ""},
      {"mailto:support@orvane.example?", ""},
      {"mailto:support@orvane.example?subject=Hi&cc=evil@attacker.test", ""},
      {"mailto:support@orvane.example?subject=Hi&body=Please", ""},
      {"mailto:support@orvane.example?body=Please", ""},
      {"mailto:support@orvane.example?bcc=evil@attacker.test", ""},
      {"mailto:support@orvane.example?subject=a&subject=b", ""},
      {"mailto:support@orvane.example?subject", ""},
      {"mailto:support@orvane.example?%73ubject=Hi", ""},
      // Encoded line breaks and other controls that would start a header of their own.
      {"mailto:support@orvane.example?subject=Hi%0ABcc:%20evil@attacker.test", ""},
      {"mailto:support@orvane.example?subject=Hi%0D%0ABcc:evil@attacker.test", ""},
      {"mailto:support@orvane.example?subject=Hi%00", ""},
      {"mailto:support@orvane.example%0A?subject=Hi", ""},
      // Not a mail link of this form at all.
      {"mailto:support@orvane.example?subject=Hi#frag", ""},
      {"mailto://support@orvane.example?subject=Hi", ""},
  };
  for (const auto& c : cases) {
    RecordingOpener opener;
    const auto result = open_url(std::string(c.text), kSupport, opener.as_opener());
    if (c.opened.empty()) {
      EXPECT_EQ(result ? std::string("opened") : result.error(), kRefused) << c.text;
      EXPECT_TRUE(opener.opened.empty()) << c.text;
    } else {
      EXPECT_TRUE(result.has_value()) << c.text << ": " << (result ? "" : result.error());
      EXPECT_EQ(opener.opened, std::vector<std::string>{std::string(c.opened)}) << c.text;
    }
  }
}

TEST(OpenUrl, TheSupportMailLinkPassesOnlyWhereAnAddressIsConfigured) {
  const std::string link = "mailto:support@orvane.example?subject=Hi";
  RecordingOpener opener;
  EXPECT_EQ(open_url(link, opener.as_opener()).error(), kRefused);
  EXPECT_EQ(open_url(link, "", opener.as_opener()).error(), kRefused);
  // The sign-in command's gate never admits it.
  EXPECT_EQ(validate_outbound_url(link).error(), kRefused);
  EXPECT_TRUE(opener.opened.empty());
  // Web links are unaffected by the address.
  ASSERT_TRUE(open_url("https://orvane.example/", "support@orvane.example", opener.as_opener()).has_value());
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://orvane.example/"});
}

TEST(OpenSystemBrowser, MapsTheOpenersEndToTheTwoMessages) {
  struct Case {
    Result<platform::OpenerExit> exit;
    std::optional<std::string> message;  // nullopt: success
  } cases[] = {
      {platform::OpenerExit{true, 0}, std::nullopt},
      {platform::OpenerExit{true, 1}, "Could not open browser for sign-in."},
      {platform::OpenerExit{true, 4}, "Could not open browser for sign-in."},
      {platform::OpenerExit{false, 9}, "Could not open browser for sign-in."},
      {platform::OpenerExit{false, 0}, "Could not open browser for sign-in."},
      {fail("No such file or directory"), "Could not open browser: No such file or directory"},
  };
  for (const auto& c : cases) {
    RecordingOpener opener;
    opener.answer = c.exit;
    const auto result = open_url("https://orvane.example/terms", opener.as_opener());
    if (c.message) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.message);
    } else {
      EXPECT_TRUE(result.has_value()) << result.error();
    }
    EXPECT_EQ(opener.opened.size(), 1u);
  }
}

TEST(AppendPortPair, AddsPortAsTheLastQueryPairBeforeTheFragment) {
  struct Case {
    std::string_view url;
    std::uint16_t port;
    std::string_view href;
  } cases[] = {
      {"https://orvane.example/desktop/sign-in", 8976, "https://orvane.example/desktop/sign-in?port=8976"},
      {"https://orvane.example/desktop/sign-in?flow=desktop&state=abc&code_challenge=x-y_z", 8976,
       "https://orvane.example/desktop/sign-in?flow=desktop&state=abc&code_challenge=x-y_z&port=8976"},
      {"https://orvane.example/s?a=1#frag", 40123, "https://orvane.example/s?a=1&port=40123#frag"},
      {"https://orvane.example/s#frag", 1, "https://orvane.example/s?port=1#frag"},
      {"https://orvane.example/s?port=1", 8976, "https://orvane.example/s?port=1&port=8976"},
      {"https://orvane.example/s?", 0, "https://orvane.example/s?port=0"},
      {"https://orvane.example/s?q=a+b", 65535, "https://orvane.example/s?q=a+b&port=65535"},
      // The existing query is not re-encoded.
      {"https://orvane.example/s?state=a%20b~&x", 8976, "https://orvane.example/s?state=a%20b~&x&port=8976"},
  };
  for (const auto& c : cases) {
    auto url = url::parse(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    append_port_pair(*url, c.port);
    EXPECT_EQ(url->href(), c.href);
  }
}

}  // namespace
}  // namespace orvane::bridge
