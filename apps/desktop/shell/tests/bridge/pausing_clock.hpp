#pragma once
// A wall clock for the sign-in wait that tells when the wait is pausing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "bridge/callback_listener.hpp"

namespace orvane::bridge::testing {

// The wall clock, counting its reads. The wait reads it whenever it finds no
// connection, just before it pauses; a connection it accepts before the
// request's bytes have arrived is closed unanswered, as it must be. So a test
// sends each request once the wait has begun a pause: the request is there
// when it next accepts.
//
// `standing_at` makes one that answers a time of the test's instead, which
// stands still until the test moves it on: whatever the wait measures (the
// keep-alive window after a success) lasts until the test ends it, however
// slowly a loaded machine runs the test.
struct PausingClock {
  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<std::int64_t>> held;  // null: the system's wall clock

  static PausingClock standing_at(std::int64_t seconds) {
    PausingClock c;
    c.held = std::make_shared<std::atomic<std::int64_t>>(seconds);
    return c;
  }
  void advance(std::int64_t seconds) const { held->fetch_add(seconds); }

  WallClock clock() const {
    return [reads = reads, held = held]() -> Result<std::int64_t> {
      reads->fetch_add(1);
      if (held) return held->load();
      return system_wall_clock();
    };
  }
  void await_pause() const {
    const int seen = std::max(reads->load(), 1);  // the first read is the wait's start
    while (reads->load() <= seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

}  // namespace orvane::bridge::testing
