/*
 * Feeds JSON texts to read_manifest and checks either the members it returns or the exact wording
 * of its refusal. A manifest that was read goes on to choose_package, which picks the download for
 * a list of targets in order of preference. The division between the two matters: a faulty entry
 * under `platforms` passes the reader and is refused only when a package is chosen. Dates are also
 * checked on their own through read_rfc3339. The tests share nothing but the constant list of
 * targets, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "update/manifest.hpp"

namespace {

using orvane::update::choose_package;
using orvane::update::read_manifest;
using orvane::update::read_rfc3339;

// The order is the preference: the -app entry is tried first and the plain one is the fallback.
// The refusal text in the tests below lists the names in this same order.
constexpr std::string_view kLinux[] = {"linux-x86_64-app", "linux-x86_64"};

// Each reader message, from the smallest manifest that shows it.
TEST(Manifest, ReaderMessages) {
  // Each body is meant to have a single fault, so that the message does not depend on the order in
  // which the members are checked.
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"version":"0.2.8","url":"https://u.test/p.tar.gz"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"0.2.8","signature":"c2ln"})", "the `url` field was not set on the updater response"},
      {R"({"url":"https://u.test/p","signature":"s"})", "the `version` field was not set on the updater response"},
      {R"({"version":null,"url":"https://u.test/p","signature":"s"})",
       "the `version` field was not set on the updater response"},
      {R"({"version":208,"url":"https://u.test/p","signature":"s"})",
       "invalid type for `version`: expected a string, found number"},
      {R"({"version":"0.2","url":"https://u.test/p","signature":"s"})",
       "invalid value for `version`: expected major.minor.patch"},
      {R"({"version":"0.2.8","pub_date":"yesterday","url":"https://u.test/p","signature":"s"})",
       "invalid value for `pub_date`: expected a date of the form YYYY-MM-DD"},
      {R"({"version":"0.2.8","pub_date":"2024-02-30T10:00:00Z","url":"https://u.test/p","signature":"s"})",
       "invalid value for `pub_date`: day out of range"},
      {R"({"version":"0.2.8","pub_date":5,"url":"https://u.test/p","signature":"s"})",
       "invalid type for `pub_date`: expected a string, found number"},
      {R"({"version":"0.2.8","notes":["x"],"url":"https://u.test/p","signature":"s"})",
       "invalid type for `notes`: expected a string, found array"},
      {R"({"version":"0.2.8","url":"not a url","signature":"s"})",
       "invalid value for `url`: relative URL without a base"},
      {R"({"version":"0.2.8","url":"file:///etc/passwd","signature":"s"})",
       "invalid value for `url`: the scheme `file` is not supported (expected https)"},
      {R"({"version":"0.2.8","url":42,"signature":"s"})", "invalid type for `url`: expected a string, found number"},
      {R"({"version":"0.2.8","platforms":[]})", "invalid type for `platforms`: expected an object, found array"},
      // Not a JSON object at all: our own text (the reader's goes to the log).
      {R"([1,2])", "The update information could not be read."},
      {R"("0.2.8")", "The update information could not be read."},
      {R"(not json)", "The update information could not be read."},
      {R"(<html><body>Service unavailable</body></html>)", "The update information could not be read."},
      {R"({"version":"0.2.8",)", "The update information could not be read."},
      {"", "The update information could not be read."},
  };
  for (const auto& c : cases) {
    const auto manifest = read_manifest(c.body);
    ASSERT_FALSE(manifest) << c.body;
    // Only the start is compared, so a message may go on with details after the text in the table.
    EXPECT_TRUE(manifest.error().starts_with(c.message)) << c.body << "\n  got: " << manifest.error();
  }
}

TEST(Manifest, ReadsTheMembersItKnowsAndIgnoresOthers) {
  // There is no `version` here, so `name` supplies it, and its leading v is dropped. The
  // pre-release and build parts stay.
  const auto manifest = read_manifest(R"({
    "name": "v0.2.8-beta.1+7", "notes": "Fixes", "pub_date": "2024-02-29t10:11:12.5z",
    "url": "https://u.test/p.tar.gz", "signature": "c2ln", "extra": {"deep": [1, 2, 3]}})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version.text(), "0.2.8-beta.1+7");
  EXPECT_EQ(manifest->notes, "Fixes");
  // The lower-case t and z of the input come back in upper case, while the fraction of a second is
  // kept as written.
  EXPECT_EQ(manifest->pub_date, "2024-02-29T10:11:12.5Z");
  EXPECT_FALSE(manifest->platforms);
  // Members the reader does not know are no error and remain available in `raw`.
  EXPECT_EQ(manifest->raw["extra"]["deep"][2], 3);

  // `version` wins over `name`; null notes and date read as none.
  const auto both = read_manifest(
      R"({"version":"1.0.0","name":"junk","notes":null,"pub_date":null,"url":"http://u.test/p","signature":"s"})");
  // "junk" is no version, so reading succeeds only if `name` is left alone when `version` is
  // present.
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->version.text(), "1.0.0");
  EXPECT_FALSE(both->notes);
  EXPECT_FALSE(both->pub_date);
}

TEST(Manifest, BadInputGetsATextNotACrash) {
  // Nested far deeper than the reader allows.
  const std::string deep = R"({"version":"0.2.8","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The brackets are balanced, so the text is well-formed JSON and its depth is the only reason to
  // refuse it. A reader that recursed without a limit could exhaust the stack here.
  EXPECT_EQ(read_manifest(deep).error(), "The update information could not be read.");
  // A version string of a megabyte.
  const std::string huge = R"({"version":"0.2.)" + std::string(1 << 20, '9') + R"(","url":"https://u.test/p","signature":"s"})";
  // The version has 4 + 1,048,576 = 1,048,580 characters. The message is about the length and not
  // about the number, so the limit applies before the digits are judged.
  EXPECT_EQ(read_manifest(huge).error(), "invalid value for `version`: longer than 256 characters");
}

TEST(Manifest, ChoosesThePackageForTheTarget) {
  const struct {
    const char* platforms;
    const char* url;  // nullptr: refused, with `error` or the fallback-platforms text
    // Left null when no entry could be used at all. The expected text is then the common one that
    // lists both targets.
    const char* error = nullptr;
  } cases[] = {
      {R"({"linux-x86_64":{"url":"https://u.test/plain","signature":"s"}})", "https://u.test/plain"},
      {R"({"linux-x86_64":{"url":"https://u.test/plain","signature":"s"},
           "linux-x86_64-app":{"url":"https://u.test/app","signature":"s"}})",
       "https://u.test/app"},
      // An entry without a signature is passed over.
      {R"({"linux-x86_64-app":{"url":"https://u.test/app"},
           "linux-x86_64":{"url":"https://u.test/plain","signature":"s"}})",
       "https://u.test/plain"},
      {R"({"linux-x86_64-app":null,"linux-x86_64":{"url":"https://u.test/plain","signature":"s"}})",
       "https://u.test/plain"},
      // Entries for other targets are never read, whatever their shape.
      {R"({"darwin-aarch64":"https://u.test/mac","windows-x86_64":{"url":42},"linux-aarch64":[1],
           "linux-x86_64":{"url":"https://u.test/plain","signature":"s"}})",
       "https://u.test/plain"},
      {R"({"darwin-aarch64":{"url":"https://u.test/mac","signature":"s"}})", nullptr},
      {R"({"linux-x86_64-app":{"signature":"s"},"linux-x86_64":{"url":null,"signature":"s"}})", nullptr},
      {R"({})", nullptr},
      // This build's own entries must be well formed.
      {R"({"linux-x86_64-app":"https://u.test/p","linux-x86_64":{"url":"https://u.test/plain","signature":"s"}})",
       nullptr, "invalid type for `platforms.linux-x86_64-app`: expected an object, found string"},
      {R"({"linux-x86_64":{"url":"ftp://u.test/p","signature":"s"}})", nullptr,
       "invalid value for `platforms.linux-x86_64.url`: the scheme `ftp` is not supported (expected https)"},
      {R"({"linux-x86_64":{"url":"https://u.test/p","signature":7}})", nullptr,
       "invalid type for `platforms.linux-x86_64.signature`: expected a string, found number"},
  };
  for (const auto& c : cases) {
    // The fragment becomes the `platforms` member of an otherwise good manifest. Reading must
    // succeed even for the malformed entries, since they are judged only in choose_package.
    const auto manifest = read_manifest(std::string(R"({"version":"0.2.8","platforms":)") + c.platforms + "}");
    ASSERT_TRUE(manifest) << manifest.error();
    const auto package = choose_package(*manifest, kLinux);
    if (c.url) {
      ASSERT_TRUE(package) << c.platforms << ": " << package.error();
      EXPECT_EQ(package->url, c.url);
    } else {
      ASSERT_FALSE(package) << c.platforms;
      EXPECT_EQ(package.error(), c.error ? c.error
                                         : "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` "
                                           "were found in the response `platforms` object");
    }
  }
  // The flat form serves every target.
  const auto flat = read_manifest(R"({"version":"0.2.8","url":"https://u.test/any","signature":"s"})");
  ASSERT_TRUE(flat);
  // Without `platforms` the names of the targets are not needed, and the manifest's own url is the
  // answer.
  EXPECT_EQ(choose_package(*flat, kLinux)->url, "https://u.test/any");
}

TEST(Manifest, Rfc3339DateTimes) {
  // Covers the limits that must pass: the 29th of February in a leap year, second 60 for a leap
  // second, nine digits of fraction and an offset of -00:00.
  const char* valid[] = {"2024-02-29T00:00:00Z", "2023-12-31T23:59:60Z", "2024-01-01T10:00:00.123456789+05:30",
                         "1999-01-01T00:00:00-00:00"};
  for (const char* text : valid) EXPECT_TRUE(read_rfc3339(text)) << text;
  // Each text breaks one rule. 1900 divides by 100 but not by 400, so it had no 29th of February,
  // which a plain test for division by 4 would miss. The others include hour 24, a missing offset,
  // a point without digits after it, an offset without its colon and text after the end.
  const char* invalid[] = {"2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01 00:00:00Z",
                           "2024-01-01T24:00:00Z", "2024-01-01T00:00:00",  "2024-01-01T00:00:00.Z",
                           "2024-01-01T00:00:00+0530", "2024-01-01T00:00:00Zjunk", "2024-1-01T00:00:00Z",
                           "1900-02-29T00:00:00Z"};
  for (const char* text : invalid) EXPECT_FALSE(read_rfc3339(text)) << text;
}

}  // namespace
