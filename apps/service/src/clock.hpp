#pragma once
// Wall clock in epoch milliseconds; scenario controls may move it forward.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace orvane::service {

class Clock {
 public:
  std::int64_t now_ms() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() +
           offset_ms_.load();
  }
  void advance(std::int64_t ms) { offset_ms_ += ms; }

 private:
  std::atomic<std::int64_t> offset_ms_{0};
};

// RFC 3339 UTC with milliseconds, e.g. 2025-01-31T09:15:00.000Z.
std::string iso8601(std::int64_t epoch_ms);

}  // namespace orvane::service
