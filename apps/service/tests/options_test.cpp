// Settings of orvane-service taken from the environment: the seeded Class accounts'
// passwords.
#include "options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace orvane::service {
namespace {

// The lambda owns the map, so the lookup outlives the argument it was made from. An absent name
// gives nullopt and a name set to "" gives an empty string, a difference the empty-password test
// depends on.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ServiceOptions, ClassPasswordsComeFromTheEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* demo;
    const char* bench;
  };
  const std::vector<Case> cases = {
      {"unset: the built-in values", {}, "demo", "bench"},
      {"demo only", {{kEnvDemoClassPassword, "garnet-7"}}, "garnet-7", "bench"},
      {"bench only", {{kEnvBenchClassPassword, "basalt 9"}}, "demo", "basalt 9"},
      {"both", {{kEnvDemoClassPassword, "x"}, {kEnvBenchClassPassword, "y"}}, "x", "y"},
  };
  for (const auto& c : cases) {
    auto o = parse_options({"--port", "0"}, env_of(c.env));
    // Stops the test here on a parse error, since the lines below dereference the result.
    ASSERT_TRUE(o) << c.name << ": " << o.error();
    EXPECT_EQ(o->class_passwords.demo, c.demo) << c.name;
    EXPECT_EQ(o->class_passwords.bench, c.bench) << c.name;
    EXPECT_EQ(o->port, 0) << c.name;
  }
}

TEST(ServiceOptions, SeedOnlyNeedsASeed) {
  struct Case {
    std::vector<std::string> args;
    bool accepted;
  };
  for (const auto& c : std::vector<Case>{{{"--seed-only"}, false},
                                         {{"--seed", "demo", "--seed-only"}, true},
                                         {{"--seed-only", "--seed", "demo"}, true},
                                         {{"--seed", "demo"}, true}}) {
    auto o = parse_options(c.args, env_of({}));
    EXPECT_EQ(o.has_value(), c.accepted) << c.args.front() << " " << c.args.size();
    if (o) {
      const bool asked = std::find(c.args.begin(), c.args.end(), "--seed-only") != c.args.end();
      EXPECT_EQ(o->seed_only, asked);
    }
  }
}

// Unset falls back to the built-in password, but set and empty is an error, and its message has to
// name the variable concerned.
TEST(ServiceOptions, AnEmptyPasswordSettingIsRefused) {
  for (const char* name : {kEnvDemoClassPassword, kEnvBenchClassPassword}) {
    auto o = parse_options({}, env_of({{name, ""}}));
    ASSERT_FALSE(o) << name;
    EXPECT_NE(o.error().find(name), std::string::npos) << o.error();
  }
}

}  // namespace
}  // namespace orvane::service
