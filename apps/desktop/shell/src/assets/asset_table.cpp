/*
 * Turns a request path into a decompressed asset with its MIME type and, for HTML, a
 * content-security policy. A lookup decodes the path, tries a fixed series of names by linear
 * search, and decompresses only the entry that matched. The table holds a view of the entries, not
 * a copy, so they must outlive it. Lookups change no state and cache nothing: each one
 * decompresses again.
 */
#include "assets/asset_table.hpp"

#include <brotli/decode.h>
#include <orvane/log.hpp>

#include "app/app_config.hpp"

namespace orvane::assets {
namespace {

// Returns 0 to 15, or -1 for a character that is no hex digit, so callers test for a value of at
// least 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces every ill-formed UTF-8 sequence with U+FFFD (maximal subparts).
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++p;
      continue;
    }
    int need = 0;
    // These bounds apply to the first continuation byte only. Narrowing them rejects overlong
    // forms (E0 80), surrogates (ED A0) and values above U+10FFFF (F4 90). Lead bytes such as C0
    // or F5 leave `need` at 0 and are ill-formed on their own.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) { need = 2; lo = 0xA0; }
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
    else if (c == 0xED) { need = 2; hi = 0x9F; }
    else if (c == 0xF0) { need = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) { need = 3; hi = 0x8F; }
    const auto* q = p + 1;
    int got = 0;
    while (got < need && q < end && *q >= (got == 0 ? lo : 0x80) && *q <= (got == 0 ? hi : 0xBF)) {
      ++q;
      ++got;
    }
    if (need > 0 && got == need) {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    // A failed sequence is skipped up to the byte that broke it, and by at least one byte, so the
    // loop always advances. E2 82 41 gives one U+FFFD for the first two bytes, then 41 is read
    // afresh as "A".
    p = (need > 0 && got == need) ? q : (q > p + 1 ? q : p + 1);
  }
  return out;
}

std::string decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // In: the room in `out`. Out: the number of bytes actually written, which the resize below
  // relies on.
  std::size_t decoded = asset.size;
  const auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                                              reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return {};
  out.resize(decoded);
  return out;
}

}  // namespace

AssetTable::AssetTable(std::span<const EmbeddedAsset> assets, std::vector<std::string> script_hashes)
    : assets_(assets), script_hashes_(std::move(script_hashes)) {}

std::string percent_decode_lossy(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Both digits must lie inside the path. "%2F" gives 2 * 16 + 15 = 47, a "/", while "%4" at the
    // end or "%zz" is copied through unchanged.
    if (path[i] == '%' && i + 2 < path.size()) {
      const int hi = hex_value(path[i + 1]);
      const int lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(path[i]);
  }
  // The UTF-8 repair has to wait until all bytes are decoded, because one character can span
  // several escapes, as in "%C3%A9".
  return utf8_lossy(bytes);
}

std::string mime_type_for(std::string_view name) {
  const auto dot = name.rfind('.');
  // A name without a dot gets an empty extension, which matches no entry. The comparison is
  // case-sensitive, so "A.PNG" falls through to application/octet-stream.
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {"html", "text/html"},       {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},          {"json", "application/json"},
      {"svg", "image/svg+xml"},    {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},         {"webp", "image/webp"},
      {"ico", "image/x-icon"},     {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"txt", "text/plain"},       {"wasm", "application/wasm"}, {"map", "application/json"},
  };
  for (const auto& [e, type] : types) {
    if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string script_src = "'self' 'unsafe-inline'";
  // Browsers that support hash sources ignore 'unsafe-inline' once a hash is listed, so the first
  // hash changes which inline scripts may run.
  for (const std::string& hash : script_hashes) script_src += " 'sha256-" + hash + "'";
  std::string connect_src = "'self'";
  if (!config::kConnectSources.empty()) connect_src += " " + std::string(config::kConnectSources);
  const std::pair<std::string_view, std::string> directives[] = {
      {"default-src", "'self' " + std::string(config::kFileAssetScheme) + " " +
                          std::string(config::kFileAssetHttpsOrigin) + " " + std::string(config::kAssetOrigin)},
      {"script-src", script_src},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", "'self' data: https: blob:"},
      {"connect-src", connect_src},
      {"frame-src", "'none'"},
      {"object-src", "'none'"},
      {"base-uri", "'self'"},
      {"form-action", "'self'"},
  };
  std::string policy;
  for (const auto& [name, sources] : directives) {
    if (!policy.empty()) policy += "; ";
    policy.append(name).append(" ").append(sources);
  }
  return policy;
}

const EmbeddedAsset* AssetTable::find(std::string_view name) const {
  for (const EmbeddedAsset& asset : assets_) {
    // `name` has no leading "/", the stored path does. The size test comes first and rules out an
    // empty path, for which substr(1) would throw.
    if (asset.path.size() == name.size() + 1 && asset.path.substr(1) == name) return &asset;
  }
  return nullptr;
}

Asset AssetTable::lookup(std::string_view request_path) const {
  // 1. Remove one trailing "/"; percent-decode.
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  // The slash is removed before decoding, so an encoded "%2F" at the end stays. "/docs/" becomes
  // "/docs", and the names tried are "docs", "docs.html" and "docs/index.html".
  const std::string decoded = percent_decode_lossy(request_path);
  // 2. The empty path names the entry page; otherwise drop the leading "/".
  const std::string name = decoded.empty() ? "index.html" : decoded.substr(1);
  // 3. The name, then name.html, then name/index.html, then the entry page.
  const EmbeddedAsset* found = find(name);
  if (!found) found = find(name + ".html");
  if (!found) found = find(name + "/index.html");
  if (!found) {
    log::event(log::Level::Debug, config::kLogTarget,
               "Asset `" + name + "` not found; fallback to index.html");
    found = find("index.html");
  }
  Asset asset;
  if (!found) {
    asset.mime = "text/plain";
    return asset;
  }
  // 4. Decompressed bytes, the MIME type, and for HTML the policy.
  asset.bytes = decompress(*found);
  // The type follows the entry that was found, not the request: a missing "/app.js" that falls
  // back to the entry page is typed text/html and gets the policy.
  asset.mime = mime_type_for(found->path);
  if (asset.mime == "text/html") asset.csp = content_security_policy(script_hashes_);
  return asset;
}

}  // namespace orvane::assets
