#pragma once
// An application handle that records the window requests it is given.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_handle.hpp"

namespace orvane::bridge::testing {

class RecordingAppHandle : public platform::AppHandle {
 public:
  using Request = std::pair<std::string, platform::WindowRequest>;

  void request_window(std::string_view label, platform::WindowRequest request) override {
    std::lock_guard lock(mutex_);
    requests_.emplace_back(std::string(label), request);
  }
  std::vector<Request> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(requests_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Request> requests_;
};

inline const std::vector<RecordingAppHandle::Request> kFocusRequests = {
    {"main", platform::WindowRequest::Unminimize},
    {"main", platform::WindowRequest::Show},
    {"main", platform::WindowRequest::Focus},
};

}  // namespace orvane::bridge::testing
