#pragma once
// The application handle: how threads other than the event loop reach the
// application's windows. Every request is carried out on the event-loop
// thread, in the order made; the caller never waits for it.
#include <memory>
#include <string_view>

namespace orvane::platform {

enum class WindowRequest { Unminimize, Show, Focus };

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Applies one request to the window with this label; does nothing when no
  // such window exists by the time it runs. Failures are dropped.
  virtual void request_window(std::string_view label, WindowRequest request) = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace orvane::platform
