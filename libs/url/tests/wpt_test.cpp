// Table-driven conformance tests over the web-platform-tests URL data.
//
// urltestdata.json: every case is parsed (against its base, when it has one);
// a "failure" case must fail, every other case must give each component, and
// the origin where the case gives one.
//
// percent-encoding.json: our parser is UTF-8 only. Each case is parsed as
// "https://doesnotmatter.invalid/?" + input + "#" + input, as the WPT harness
// does. The query must equal the "utf-8" expectation. The fragment is always
// UTF-8 encoded whatever the document encoding, so it must equal the "utf-8"
// expectation too; the other encodings' query expectations cannot apply to a
// UTF-8-only parser and are not checked.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "json_lone_surrogates.hpp"
#include "orvane/url.hpp"

namespace {

nlohmann::json load(const std::string& name) {
  std::ifstream file(std::string(ORVANE_URL_WPT_DIR) + "/" + name, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + name);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(orvane::url::tools::replace_lone_surrogate_escapes(text.str()));
}

std::string component(const orvane::url::Url& url, const std::string& name) {
  if (name == "href") return url.href();
  if (name == "protocol") return url.protocol();
  if (name == "username") return url.username();
  if (name == "password") return url.password();
  if (name == "host") return url.host();
  if (name == "hostname") return url.hostname();
  if (name == "port") return url.port();
  if (name == "pathname") return url.pathname();
  if (name == "search") return url.search();
  if (name == "hash") return url.hash();
  if (name == "origin") return url.origin();
  throw std::runtime_error("unknown component " + name);
}

TEST(Wpt, UrlTestData) {
  const nlohmann::json cases = load("urltestdata.json");
  int total = 0, passed = 0;
  for (const auto& entry : cases) {
    if (!entry.is_object()) continue;  // comments
    ++total;
    const std::string input = entry.at("input").get<std::string>();
    const bool has_base = entry.contains("base") && entry["base"].is_string();
    const std::string base = has_base ? entry["base"].get<std::string>() : std::string();
    const auto result = has_base ? orvane::url::parse(input, std::string_view(base)) : orvane::url::parse(input);
    const std::string label = "input <" + input + "> base <" + (has_base ? base : "null") + ">";
    bool ok = true;
    if (entry.value("failure", false)) {
      ok = !result.has_value();
      EXPECT_FALSE(result.has_value()) << label << " should fail, got " << (result ? result->href() : "");
    } else if (!result) {
      ok = false;
      ADD_FAILURE() << label << " failed: " << result.error().description;
    } else {
      for (const char* name : {"href", "protocol", "username", "password", "host", "hostname", "port", "pathname",
                               "search", "hash", "origin"}) {
        if (!entry.contains(name)) continue;
        const std::string expected = entry[name].get<std::string>();
        const std::string actual = component(*result, name);
        if (actual != expected) {
          ok = false;
          ADD_FAILURE() << label << " " << name << ": expected <" << expected << "> got <" << actual << ">";
        }
      }
    }
    passed += ok;
  }
  std::cout << "urltestdata: " << passed << "/" << total << " cases passed\n";
  EXPECT_GT(total, 800);
  EXPECT_EQ(passed, total);
}

TEST(Wpt, PercentEncodingUtf8) {
  const nlohmann::json cases = load("percent-encoding.json");
  int total = 0, passed = 0;
  for (const auto& entry : cases) {
    if (!entry.is_object()) continue;
    const auto& output = entry.at("output");
    if (!output.contains("utf-8")) continue;  // nothing a UTF-8 parser can be held to
    ++total;
    const std::string input = entry.at("input").get<std::string>();
    const std::string expected = output["utf-8"].get<std::string>();
    const auto url = orvane::url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url.has_value()) << input;
    const bool ok = url->search() == "?" + expected && url->hash() == "#" + expected;
    EXPECT_EQ(url->search(), "?" + expected) << input;
    EXPECT_EQ(url->hash(), "#" + expected) << input;
    passed += ok;
  }
  std::cout << "percent-encoding (utf-8): " << passed << "/" << total << " cases passed\n";
  EXPECT_GT(total, 0);
  EXPECT_EQ(passed, total);
}

}  // namespace
