#pragma once
// The embedded console: every file of the built console, Brotli-compressed at
// build time, looked up by path the way a single-page application expects.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::assets {

struct EmbeddedAsset {
  std::string_view path;  // with a leading "/", e.g. "/index.html"
  std::span<const unsigned char> compressed;
  std::size_t size;  // decompressed
};

struct Asset {
  std::string bytes;
  std::string mime;
  std::optional<std::string> csp;  // set for HTML
};

class AssetTable {
 public:
  AssetTable(std::span<const EmbeddedAsset> assets, std::vector<std::string> script_hashes);

  // The asset-lookup algorithm: trailing "/", percent-decoding, ".html" and
  // "/index.html" fallbacks, then the entry page.
  Asset lookup(std::string_view request_path) const;

 private:
  const EmbeddedAsset* find(std::string_view name) const;
  std::span<const EmbeddedAsset> assets_;
  std::vector<std::string> script_hashes_;
};

// Percent-decodes bytes; invalid UTF-8 in the result is replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view path);

std::string mime_type_for(std::string_view name);

// The content-security policy of the console page, with the base64 SHA-256
// hashes of the script bundles added to script-src.
std::string content_security_policy(const std::vector<std::string>& script_hashes);

// The embedded console of this build (generated).
std::span<const EmbeddedAsset> embedded_assets();
std::vector<std::string> embedded_script_hashes();

}  // namespace orvane::assets
