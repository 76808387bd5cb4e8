#pragma once
// Command line of orvane-service.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <orvane/result.hpp>

namespace orvane::service {

struct Options {
  int port = 8787;
  std::string db_path = "orvane-service.db";
  std::optional<std::string> seed;  // only "demo"
  bool test_controls = false;
  std::optional<std::string> updates_dir;
  std::int64_t code_ttl_seconds = 60;
  std::optional<std::int64_t> token_ttl_seconds;  // overrides the stored setting
  std::vector<std::string> allowed_origins{"orvane://localhost", "http://localhost:1420"};
  bool help = false;
};

Result<Options> parse_options(const std::vector<std::string>& args);
std::string usage_text();

}  // namespace orvane::service
