#pragma once
// A wall clock for the sign-in wait that tells when the wait is pausing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "bridge/callback_listener.hpp"

namespace orvane::bridge::testing {

// The wall clock, counting its reads. The wait reads it whenever it finds no
// connection, just before it pauses; a connection it accepts before the
// request's bytes have arrived is closed unanswered, as it must be. So a test
// sends each request once the wait has begun a pause: the request is there
// when it next accepts.
struct PausingClock {
  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  WallClock clock() const {
    return [reads = reads] {
      reads->fetch_add(1);
      return system_wall_clock();
    };
  }
  void await_pause() const {
    const int seen = std::max(reads->load(), 1);  // the first read is the wait's start
    while (reads->load() <= seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

}  // namespace orvane::bridge::testing
