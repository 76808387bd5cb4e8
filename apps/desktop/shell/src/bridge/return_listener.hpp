#pragma once
// The return listener: for the life of the process, 127.0.0.1:8977 answers
// "GET /return" by bringing the console's main window to the front. The
// result pages in the browser send that request from a hidden frame.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <orvane/result.hpp>

#include "bridge/loopback_socket.hpp"
#include "platform/app_handle.hpp"

namespace orvane::bridge {

inline constexpr std::uint16_t kReturnPort = 8977;
inline constexpr std::size_t kReturnReadSize = 2048;
// Connections wait for their first bytes side by side, each at most this
// long, and at most this many at once (beyond, the oldest is dropped): silent
// peers cost each other nothing and hold up no request that arrives.
inline constexpr std::chrono::milliseconds kReturnReadPatience{2000};
inline constexpr std::size_t kReturnMostWaiting = 256;
inline constexpr std::string_view kReturnAck = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kMainWindow = "main";

struct ReturnListenerOptions {
  std::uint16_t port = kReturnPort;
  // Told when the port cannot be bound; by default one warning log record.
  std::function<void(const std::string& error, std::uint16_t port)> unavailable;
  std::chrono::milliseconds read_patience = kReturnReadPatience;
};

// Starts the listener on a new detached thread and returns at once. Fails with
// a message beginning "failed to spawn thread" when no thread can be started;
// start-up stops on it (the quit path, on the main thread).
Result<std::monostate> spawn_return_listener(platform::AppHandlePtr app);
Result<std::monostate> spawn_return_listener(platform::AppHandlePtr app, ReturnListenerOptions options);

// Serves a bound listener for good: every connection is read once when its
// first bytes arrive, answered, and closed after a lingering read.
[[noreturn]] void serve_return_listener(Listener listener, platform::AppHandlePtr app,
                                        std::chrono::milliseconds read_patience = kReturnReadPatience);

// Reads one request from a connection that has bytes (or whose peer closed)
// and, for an accepted return request, focuses the main window and
// acknowledges; answers whether it did. Anything else gets no byte written.
bool serve_return_connection(Connection& connection, platform::AppHandle& app);

// Writes the 204 acknowledgement; a write error is ignored.
void respond_return_ack(Connection& connection);

// Asks for the main window to be un-minimised, shown and focused, in that
// order, on the event loop; does not wait.
void focus_main_window(platform::AppHandle& app);

}  // namespace orvane::bridge
