// The constant documents served to the browser: the two result pages and the
// page icon container.
#include "bridge/result_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

namespace orvane::bridge {
namespace {

// Checks the two result pages and the icon as plain bytes, without a browser. A table pairs each
// page with the texts and the delay that are its own, and the page tests loop over it, searching
// the markup for exact strings. The icon test walks the container by hand with two integer
// readers, because the icon directory stores its numbers low byte first and the PNG images inside
// store theirs high byte first.
struct PageCase {
  const char* name;
  std::string_view page;
  std::string_view title, heading, paragraph, delay;
};

// The delay is kept as digits, not as a number, because the tests look for it inside the script's
// setTimeout call.
const PageCase kPages[] = {
    {"success", success_page(), "Return to Orvane Desktop", "Signed in to Orvane",
     "This tab should close automatically. If it stays open, use the button below and return to the desktop app.",
     "160"},
    {"issue", issue_page(), "Orvane sign-in issue", "Sign-in needs attention",
     "Return to the desktop app and try sign-in again. This tab should close automatically.", "220"},
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

TEST(ResultPages, AreAsciiWithTwoSpaceIndentationAndNoFinalLineFeed) {
  for (const auto& c : kPages) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.page.starts_with("<!doctype html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"utf-8\" />\n"));
    EXPECT_TRUE(c.page.ends_with("\n  </body>\n</html>"));
    for (const char ch : c.page) {
      // Through unsigned char a byte such as 0xC3 is 195 even where char is signed, so the failure
      // message shows its real value.
      const auto byte = static_cast<unsigned char>(ch);
      ASSERT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << "byte " << int(byte);
    }
    std::size_t begin = 0;
    while (begin < c.page.size()) {
      // The last line has no line feed, so find gives npos and min turns that into the page's
      // size. The closing line is thus checked too, and begin then lands past the end and stops
      // the loop.
      const std::size_t end = std::min(c.page.find('\n', begin), c.page.size());
      const std::string_view line = c.page.substr(begin, end - begin);
      const std::size_t indent = line.find_first_not_of(' ');
      // An empty line has no indentation to measure. A line of spaces alone also skips this check
      // but fails the one for trailing spaces below.
      if (indent != std::string_view::npos) {
        EXPECT_EQ(indent % 2, 0u) << line;
      }
      EXPECT_FALSE(line.ends_with(' ')) << line;
      begin = end + 1;
    }
  }
}

// The surrounding tags are part of each search, because the same words can occur twice: the
// success page's title is also the button's label.
TEST(ResultPages, CarryTheirOwnTextsAndDelay) {
  for (const auto& c : kPages) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(contains(c.page, "<title>" + std::string(c.title) + "</title>"));
    EXPECT_TRUE(contains(c.page, "<h1>" + std::string(c.heading) + "</h1>"));
    EXPECT_TRUE(contains(c.page, "<p>" + std::string(c.paragraph) + "</p>"));
    EXPECT_TRUE(contains(c.page, "setTimeout(closeWindowSafely, " + std::string(c.delay) + ");"));
    EXPECT_TRUE(contains(c.page, "<button type=\"button\" onclick=\"closeWindowSafely()\">Return to Orvane Desktop</button>"));
    EXPECT_TRUE(contains(c.page, "<p id=\"closeHelp\" class=\"close-help\">If this tab stays open, close it manually and return to the desktop app.</p>"));
  }
}

// Each page's own parts are replaced by "@" in a copy, after which the two copies must be
// identical.
TEST(ResultPages, DifferOnlyInTextsAndDelay) {
  std::string success(success_page()), issue(issue_page());
  for (const auto& c : kPages) {
    std::string& page = c.page == success_page() ? success : issue;
    // Only the first occurrence is replaced, so the button's label, which repeats the success
    // title, stays for the comparison. A text that is missing makes replace throw, which fails the
    // test.
    for (auto part : {c.title, c.heading, c.paragraph}) page.replace(page.find(part), part.size(), "@");
    const std::string delay = "setTimeout(closeWindowSafely, " + std::string(c.delay);
    page.replace(page.find(delay), delay.size(), "@");
  }
  EXPECT_EQ(success, issue);
}

TEST(ResultPages, ReferenceNothingButTheIconAndTheReturnListener) {
  // Matches quoted src and href values, CSS url( and @import, and absolute or scheme-relative
  // addresses. Matches do not overlap, so an address inside a src value is consumed with it and
  // listed once.
  const std::regex reference(R"((src|href)\s*=\s*"([^"]*)\"|url\(|@import|(https?:)?//[^"\s)]+)");
  for (const auto& c : kPages) {
    SCOPED_TRACE(c.name);
    const std::string page(c.page);
    std::vector<std::string> found;
    for (std::sregex_iterator it(page.begin(), page.end(), reference), end; it != end; ++it) found.push_back(it->str());
    EXPECT_EQ(found, (std::vector<std::string>{"href=\"/favicon.ico\"", "src = \"http://127.0.0.1:8977/return\""}));
    EXPECT_TRUE(contains(c.page, "frame.src = \"http://127.0.0.1:8977/return\";"));
  }
}

// Reads width bytes, at most four, low byte first: 20 00 gives 32. The index is unchecked, so the
// caller must know that the bytes are there. Without the cast to unsigned char, a byte of 0x80 or
// more could spread its sign over the higher bits.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// The same for PNG fields, high byte first: 00 00 01 00 gives 256.
std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The container is a 6-byte header, six 16-byte directory entries and then the images, so the
// first image starts at 6 + 96 = 102. Each further image must start where the one before it ended,
// which rules out gaps and overlaps.
TEST(PageIcon, HoldsSixRgbaPngImagesInTheServedOrder) {
  const std::string_view icon = page_icon();
  ASSERT_GE(icon.size(), 6u + 6 * 16);
  EXPECT_EQ(little_endian(icon, 0, 2), 0u);
  EXPECT_EQ(little_endian(icon, 2, 2), 1u);  // an icon, not a cursor
  ASSERT_EQ(little_endian(icon, 4, 2), 6u);

  const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
  std::size_t expected_offset = 6 + 6 * 16;
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::size_t entry = 6 + 16 * i;
    // The directory has one byte for each edge, too small for 256, which the format writes as 0.
    // The PNG header further down carries the full number.
    const std::uint32_t edge = sizes[i] == 256 ? 0 : sizes[i];
    EXPECT_EQ(little_endian(icon, entry, 1), edge);
    EXPECT_EQ(little_endian(icon, entry + 1, 1), edge);
    const std::uint32_t length = little_endian(icon, entry + 8, 4);
    const std::uint32_t offset = little_endian(icon, entry + 12, 4);
    ASSERT_EQ(offset, expected_offset);
    ASSERT_LE(offset + length, icon.size());
    const std::string_view png = icon.substr(offset, length);
    ASSERT_TRUE(png.starts_with("\x89PNG\r\n\x1A\n"));
    // The first chunk follows the 8-byte signature: four bytes of length, then its type at 12, the
    // width at 16, the height at 20, and the bit depth and colour type at 24 and 25.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian32(png, 16), sizes[i]);
    EXPECT_EQ(big_endian32(png, 20), sizes[i]);
    EXPECT_EQ(static_cast<unsigned char>(png[24]), 8);  // bit depth
    EXPECT_EQ(static_cast<unsigned char>(png[25]), 6);  // colour type: RGBA
    // A PNG ends with an empty IEND chunk, whose checksum is therefore the same in every file.
    EXPECT_TRUE(png.ends_with(std::string_view("IEND\xAE\x42\x60\x82", 8)));
    expected_offset += length;
  }
  EXPECT_EQ(expected_offset, icon.size()) << "nothing after the last image";
}

}  // namespace
}  // namespace orvane::bridge
