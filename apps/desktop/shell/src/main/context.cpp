/*
 * Gathers what the window shell needs before it can open the console, then answers the console's
 * requests from the embedded assets. `build_context` refuses to go on without an entry page, and
 * decides between a development server and the embedded origin.
 */
#include "main/context.hpp"

#include "app/app_config.hpp"

namespace orvane::context {

extern const unsigned char kWindowIconBytes[];
extern const std::size_t kWindowIconSize;

Result<AppContext> build_context() {
  const auto embedded = assets::embedded_assets();
  bool has_entry = false;
  for (const auto& asset : embedded) has_entry = has_entry || asset.path == "/index.html";
  if (!has_entry) return fail("the embedded console has no entry page");

  platform::WindowSpec window;
  window.label = config::kMainWindowLabel;
  window.title = config::kProductName;
  window.width = config::kMainWindowWidth;
  window.height = config::kMainWindowHeight;
  window.min_width = config::kMainWindowMinWidth;
  window.min_height = config::kMainWindowMinHeight;
  window.icon_png = {kWindowIconBytes, kWindowIconSize};
  window.background = config::kMainWindowBackground;
  window.background_dark = config::kMainWindowBackgroundDark;

  const bool dev_server = !config::kDevServerUrl.empty();
  return AppContext{
      assets::AssetTable(embedded, assets::embedded_script_hashes()),
      std::move(window),
      dev_server ? std::string(config::kDevServerUrl) : std::string(config::kAssetOrigin) + "/",
      dev_server ? std::string(config::kDevServerUrl.substr(0, config::kDevServerUrl.find('/', 8)))
                 : std::string(config::kAssetOrigin),
  };
}

platform::SchemeResponse serve_asset(const assets::AssetTable& table, std::string_view path) {
  assets::Asset asset = table.lookup(path);
  platform::SchemeResponse response;
  response.mime = std::move(asset.mime);
  response.body = std::move(asset.bytes);
  // Only assets that carry a policy get the header.
  if (asset.csp) response.headers.emplace_back("Content-Security-Policy", std::move(*asset.csp));
  return response;
}

}  // namespace orvane::context
