#pragma once
// The system's report of the network coming and going. One backend file per
// platform implements `watch_network` (GIO's network monitor on Linux; the
// macOS one, over Network.framework's path monitor, goes beside it).
#include <functional>
#include <memory>

namespace orvane::platform {

// Ends the watch when destroyed.
class NetworkWatch {
 public:
  virtual ~NetworkWatch() = default;
};

// Starts watching on the event loop's thread, where it must be called, and
// calls `changed` there with whether a network is available, each time that
// changes. Answers null when the system offers no monitor.
std::unique_ptr<NetworkWatch> watch_network(std::function<void(bool available)> changed);

}  // namespace orvane::platform
