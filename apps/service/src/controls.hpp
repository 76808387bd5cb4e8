#pragma once
// Scenario controls for end-to-end tests: injected failures and delays.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::service {

// Glob over request paths: "*" matches within one segment, "**" across segments.
bool path_matches(std::string_view pattern, std::string_view path);

struct FaultResponse {
  int status = 500;
  std::string body;
  std::string content_type;
};

class Scenario {
 public:
  void add_fault(std::string method, std::string pattern, int count, FaultResponse response);
  // count < 0: every matching request until cleared.
  void add_delay(std::string method, std::string pattern, int count, int delay_ms);
  void clear_faults();
  void clear_delays();

  // The canned response for this request, consuming one use of the first matching rule.
  std::optional<FaultResponse> take_fault(std::string_view method, std::string_view path);
  // Milliseconds to wait before handling this request (0 for none).
  int take_delay(std::string_view method, std::string_view path);

 private:
  struct Rule {
    std::string method;
    std::string pattern;
    int remaining;
    FaultResponse response;
    int delay_ms = 0;
  };
  static bool matches(const Rule& r, std::string_view method, std::string_view path);
  std::mutex mu_;
  std::vector<Rule> faults_;
  std::vector<Rule> delays_;
};

}  // namespace orvane::service
