/*
 * Checks three things: lookup in a table of Brotli-compressed assets, lossy percent-decoding, and
 * the text of the content security policy. For lookup, a fixture compresses a few files when the
 * test runs and gives the table one entry per file, with its path, packed bytes and unpacked size.
 * Each parameterized case then asks for one path and compares the body, the MIME type and whether
 * a policy came with it. The other two tests call their functions directly and need no fixture.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset_table.hpp"

using orvane::assets::AssetTable;
using orvane::assets::EmbeddedAsset;

namespace {

// A small embedded console: compressed the way the build does it.
struct Fixture {
  // Paths are listed in decoded form: the last one holds a real space and a real ü, which its
  // lookup case reaches through %20 and %C3%BC.
  std::vector<std::pair<std::string, std::string>> files{
      {"/index.html", "<!doctype html><title>entry</title>"},
      {"/assets/index-abc.js", "console.log('bundle')"},
      {"/assets/index-abc.css", "body{}"},
      {"/about.html", "<p>about</p>"},
      {"/docs/index.html", "<p>docs</p>"},
      {"/ü space.txt", "unicode"},
  };
  // This list and the paths are filled completely before the first table entry is built, so later
  // growth cannot move an element an entry was made from.
  std::vector<std::vector<unsigned char>> packed;
  std::vector<std::string> paths;
  std::vector<EmbeddedAsset> table;

  Fixture() {
    packed.reserve(files.size());
    paths.reserve(files.size());
    for (const auto& [path, body] : files) {
      // The encoder's own bound plus some slack leaves room for the whole stream. The size goes in
      // as the capacity and comes back as the number of bytes written.
      std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(body.size()) + 16);
      std::size_t size = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                            reinterpret_cast<const uint8_t*>(body.data()), &size, out.data());
      // Cuts off the unused tail, which must not count as packed data.
      out.resize(size);
      packed.push_back(std::move(out));
      paths.push_back(path);
    }
    // A second pass, run once both lists are complete. The last field is the length before
    // compression, for example 6 for "body{}".
    for (std::size_t i = 0; i < files.size(); ++i) {
      table.push_back({paths[i], packed[i], files[i].second.size()});
    }
  }
};

struct LookupCase {
  const char* path;
  const char* body;
  const char* mime;
};

class AssetLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, ServesTheNamedAssetOrTheEntryPage) {
  // Built on the first case and shared by the later ones, so the files are compressed once and
  // outlive each case's table.
  static Fixture fixture;
  const AssetTable table(fixture.table, {"HASH"});
  const auto& c = GetParam();
  const auto asset = table.lookup(c.path);
  EXPECT_EQ(asset.bytes, c.body) << c.path;
  EXPECT_EQ(asset.mime, c.mime) << c.path;
  // A policy is expected for HTML and for no other type. That includes unknown paths, because they
  // are answered with the entry page.
  EXPECT_EQ(asset.csp.has_value(), std::string(c.mime) == "text/html") << c.path;
}

// Traced through the fixture: "/docs/" loses its slash, "/docs" and "/docs.html" are no files, and
// "/docs/index.html" matches. "/index.html%" keeps its incomplete escape, so it matches no name
// and gets the entry page instead of an error.
INSTANTIATE_TEST_SUITE_P(
    Paths, AssetLookup,
    testing::Values(LookupCase{"/", "<!doctype html><title>entry</title>", "text/html"},
                    LookupCase{"", "<!doctype html><title>entry</title>", "text/html"},
                    LookupCase{"/index.html", "<!doctype html><title>entry</title>", "text/html"},
                    LookupCase{"/assets/index-abc.js", "console.log('bundle')", "text/javascript"},
                    LookupCase{"/assets/index-abc.css", "body{}", "text/css"},
                    // ".html" then "/index.html" fallbacks, with one trailing slash removed.
                    LookupCase{"/about", "<p>about</p>", "text/html"},
                    LookupCase{"/about/", "<p>about</p>", "text/html"},
                    LookupCase{"/docs", "<p>docs</p>", "text/html"},
                    LookupCase{"/docs/", "<p>docs</p>", "text/html"},
                    // Percent-decoding before the lookup.
                    LookupCase{"/assets/index%2Dabc.js", "console.log('bundle')", "text/javascript"},
                    LookupCase{"/%C3%BC%20space.txt", "unicode", "text/plain"},
                    // Unknown names, and paths only a broken decoder would match.
                    LookupCase{"/businesses/42", "<!doctype html><title>entry</title>", "text/html"},
                    LookupCase{"/assets/", "<!doctype html><title>entry</title>", "text/html"},
                    LookupCase{"/%FF", "<!doctype html><title>entry</title>", "text/html"},
                    LookupCase{"//index.html", "<!doctype html><title>entry</title>", "text/html"},
                    LookupCase{"/index.html%", "<!doctype html><title>entry</title>", "text/html"}));

TEST(PercentDecode, ReplacesInvalidUtf8AndKeepsBadEscapes) {
  // A lone %FF or %C3 is not valid UTF-8 and becomes U+FFFD, the bytes ef bf bd. Decoding runs
  // once: "%2525" gives "%25", not "%".
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"/a%20b", "/a b"},        {"/%e2%82%ac", "/\xe2\x82\xac"}, {"/%FF", "/\xef\xbf\xbd"},
               {"/%", "/%"},              {"/%4", "/%4"},                 {"/%zz", "/%zz"},
               {"/%C3", "/\xef\xbf\xbd"}, {"/%2525", "/%25"}};
  for (const auto& c : cases) EXPECT_EQ(orvane::assets::percent_decode_lossy(c.in), c.out) << c.in;
}

TEST(ContentSecurityPolicy, DirectivesInOrderWithTheScriptHash) {
  // The hash goes in bare; the policy must add the sha256- prefix and the quotes.
  const std::string policy = orvane::assets::content_security_policy({"q1w2e3="});
  const std::vector<std::string> order{"default-src 'self' orvane-asset: https://orvane-asset.localhost orvane://localhost",
                                       "script-src 'self' 'unsafe-inline' 'sha256-q1w2e3='",
                                       "style-src 'self' 'unsafe-inline'",
                                       "img-src 'self' data: https: blob:",
                                       "connect-src 'self' https://*.",
                                       "frame-src 'none'",
                                       "object-src 'none'",
                                       "base-uri 'self'",
                                       "form-action 'self'"};
  // Each search starts where the last match ended, so a directive that is present but too early
  // fails like a missing one.
  std::size_t at = 0;
  for (const std::string& piece : order) {
    const auto found = policy.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " missing or out of order in " << policy;
    at = found + piece.size();
  }
  EXPECT_EQ(policy.find("; ;"), std::string::npos);
  EXPECT_EQ(policy.back(), '\'');  // ends with form-action 'self'
}

}  // namespace
