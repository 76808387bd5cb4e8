#pragma once
// The application context: the compiled-in configuration, the embedded console
// and the permission table, as the shell uses them while it runs.
#include <string>

#include <orvane/result.hpp>

#include "assets/asset_table.hpp"
#include "platform/window_shell.hpp"

namespace orvane::context {

struct AppContext {
  assets::AssetTable assets;
  platform::WindowSpec main_window;
  std::string start_url;
  std::string allowed_origin;
};

// Fails when the embedded console lacks its entry page.
Result<AppContext> build_context();

// Serves one request of the main window under the console's origin.
platform::SchemeResponse serve_asset(const assets::AssetTable& table, std::string_view path);

}  // namespace orvane::context
