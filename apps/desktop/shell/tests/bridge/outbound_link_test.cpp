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
  Result<platform::Handoff> answer = platform::Handoff::Launched;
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

TEST(OpenSystemBrowser, MapsTheHandoffToTheTwoMessages) {
  struct Case {
    Result<platform::Handoff> exit;
    std::optional<std::string> message;  // nullopt: success
  } cases[] = {
      {platform::Handoff::Launched, std::nullopt},
      {platform::Handoff::NoHandler, "Could not open browser for sign-in."},
      {fail("Failed to execute child process \u201cxdg-open\u201d (No such file or directory)"),
       "Could not open browser: Failed to execute child process \u201cxdg-open\u201d (No such file or directory)"},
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
