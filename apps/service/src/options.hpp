#pragma once
// Command line and environment settings of orvane-service.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <orvane/result.hpp>

namespace orvane::service {

// Environment variables that set the passwords of the seeded Class accounts. They are
// read from the environment rather than the command line, where any local user could
// read them.
inline constexpr const char* kEnvDemoClassPassword = "ORVANE_SERVICE_DEMO_CLASS_PASSWORD";
inline constexpr const char* kEnvBenchClassPassword = "ORVANE_SERVICE_BENCH_CLASS_PASSWORD";

// Passwords of the seeded Class accounts "demo" and "bench".
struct ClassAccountPasswords {
  std::string demo = "demo";
  std::string bench = "bench";
};

struct Options {
  int port = 8787;
  std::string db_path = "orvane-service.db";
  std::optional<std::string> seed;  // only "demo"
  bool test_controls = false;
  bool seed_only = false;  // seed the database and exit (needs seed)
  std::optional<std::string> updates_dir;
  std::int64_t code_ttl_seconds = 60;
  std::optional<std::int64_t> token_ttl_seconds;  // overrides the stored setting
  std::vector<std::string> allowed_origins{"orvane://localhost", "http://localhost:1420"};
  ClassAccountPasswords class_passwords;
  bool help = false;
};

// Looks up an environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

Result<Options> parse_options(const std::vector<std::string>& args, const EnvLookup& env = process_env);
std::string usage_text();

}  // namespace orvane::service
