#pragma once
// Errors are values: every fallible operation answers a value or one message text.
#include <expected>
#include <string>

namespace orvane {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace orvane
