#include "options.hpp"

#include <charconv>
#include <cstdlib>

namespace orvane::service {

namespace {

Result<std::int64_t> parse_int(const std::string& flag, const std::string& text,
                               std::int64_t min, std::int64_t max) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so the end pointer must be checked too:
  // "80x" yields 80 but stops before the x and is refused. An empty text or an overflowing number
  // sets ec.
  if (ec != std::errc{} || p != text.data() + text.size() || v < min || v > max)
    return fail(flag + " expects a whole number from " + std::to_string(min) + " to " +
                std::to_string(max) + ", got \"" + text + "\"");
  return v;
}

std::vector<std::string> split_origins(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Blank items are dropped, and so are trailing slashes, which a browser's Origin header does not
  // have: "x/, ,y" gives "x" and "y". After the last item start becomes size + 1, which ends the
  // loop.
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && (item.back() == ' ' || item.back() == '/')) item.pop_back();
    if (!item.empty()) out.push_back(item);
    start = end + 1;
  }
  return out;
}

// A password setting that is set must not be empty: the password check refuses empty
// passwords, so the account could never be used.
Result<void> read_password(const EnvLookup& env, const char* name, std::string& out) {
  auto value = env(name);
  // An unset variable leaves out as it was, so the default password stays.
  if (!value) return {};
  if (value->empty()) return fail(std::string(name) + " is set but empty");
  out = std::move(*value);
  return {};
}

}  // namespace

// A variable set to nothing comes back as an empty string, not nullopt; read_password relies on
// that difference.
std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string usage_text() {
  // The defaults quoted here are typed by hand and must be kept in step with Options.
  return R"(Usage: orvane-service [options]

The local Orvane service: API, desktop web pages and update feed on 127.0.0.1.

Options:
  --port N                 TCP port on 127.0.0.1 (default 8787; 0 picks a free port)
  --db PATH                SQLite database file (default orvane-service.db)
  --seed demo              load the demo user, businesses and funds if not present
  --seed-only              with --seed demo: seed the database, then exit without serving
  --updates DIR            serve /desktop-updates/ from DIR (latest.json and package files)
  --allowed-origins LIST   comma-separated origins granted CORS
                           (default orvane://localhost,http://localhost:1420)
  --code-ttl-seconds N     lifetime of sign-in codes (default 60)
  --token-ttl-seconds N    lifetime of access tokens (default: stored setting, 43200)
  --test-controls          enable the scenario controls under /__test/ (with --seed demo,
                           also seed the test records: 10,000 fields, deep nesting)
  --help                   show this text

Environment:
  ORVANE_SERVICE_DEMO_CLASS_PASSWORD    password of the seeded Class account "demo"
                                        (default demo)
  ORVANE_SERVICE_BENCH_CLASS_PASSWORD   password of the seeded Class account "bench"
                                        (default bench)
  With --seed demo, each start gives the accounts these passwords.
)";
}

Result<Options> parse_options(const std::vector<std::string>& args, const EnvLookup& env) {
  Options o;
  if (auto r = read_password(env, kEnvDemoClassPassword, o.class_passwords.demo); !r) return fail(r.error());
  if (auto r = read_password(env, kEnvBenchClassPassword, o.class_passwords.bench); !r)
    return fail(r.error());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= args.size()) return fail(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--test-controls") {
      o.test_controls = true;
    } else if (a == "--seed-only") {
      o.seed_only = true;
    } else if (a == "--port") {
      auto v = value();
      if (!v) return fail(v.error());
      auto n = parse_int(a, *v, 0, 65535);
      if (!n) return fail(n.error());
      o.port = static_cast<int>(*n);
    } else if (a == "--db") {
      auto v = value();
      if (!v) return fail(v.error());
      o.db_path = *v;
    } else if (a == "--seed") {
      auto v = value();
      if (!v) return fail(v.error());
      if (*v != "demo") return fail("--seed accepts only \"demo\"");
      o.seed = *v;
    } else if (a == "--updates") {
      auto v = value();
      if (!v) return fail(v.error());
      o.updates_dir = *v;
    } else if (a == "--allowed-origins") {
      auto v = value();
      if (!v) return fail(v.error());
      o.allowed_origins = split_origins(*v);
    } else if (a == "--code-ttl-seconds") {
      auto v = value();
      if (!v) return fail(v.error());
      auto n = parse_int(a, *v, 1, 86400);
      if (!n) return fail(n.error());
      o.code_ttl_seconds = *n;
    } else if (a == "--token-ttl-seconds") {
      auto v = value();
      if (!v) return fail(v.error());
      auto n = parse_int(a, *v, 1, 366LL * 86400);
      if (!n) return fail(n.error());
      o.token_ttl_seconds = *n;
    } else {
      return fail("unknown option " + a);
    }
  }
  if (o.seed_only && !o.seed) return fail("--seed-only needs --seed demo");
  return o;
}

}  // namespace orvane::service
