#pragma once
// The sign-in callback listener: a minimal HTTP/1.1 responder on the loopback
// port of one sign-in. It reads one request per connection, looks only at the
// request line, answers with one of the result pages and closes the
// connection. After a success the port keeps answering for a few seconds so
// that a browser that repeats the request still gets the success page.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <orvane/result.hpp>

#include "bridge/loopback_socket.hpp"

namespace orvane::bridge {

struct TokenCallbackResult {
  std::string code;  // exactly as decoded from the callback query, not trimmed
};

inline constexpr std::int64_t kCallbackWaitSeconds = 120;
inline constexpr std::int64_t kKeepAliveSeconds = 5;
inline constexpr std::chrono::milliseconds kCallbackPollPause{150};
inline constexpr std::chrono::milliseconds kKeepAlivePollPause{100};
inline constexpr std::size_t kCallbackReadSize = 16384;
inline constexpr std::size_t kKeepAliveReadSize = 2048;

// Whole seconds of the wall clock since the Unix epoch, or why there are none.
using WallClock = std::function<Result<std::int64_t>()>;
Result<std::int64_t> system_wall_clock();

// Writes the success page (200) or the issue page (400) as one response.
// Write errors are ignored.
void respond_callback(Connection& connection, bool success);

// Writes the page icon (200, image/x-icon). Write errors are ignored.
void respond_favicon(Connection& connection);

// The failure of a wait the user ended (`cancel_sign_in`).
inline constexpr std::string_view kSignInCancelledText = "Sign-in was cancelled.";

// Serves the non-blocking `listener` until a callback carries the expected
// state (already trimmed) with a code, an error, or no code; until 120 s of
// the wall clock have passed; or until `cancelled` is set (looked at whenever
// no connection waits, so within a pause of the wait). On success the
// listener moves on to the keep-alive task; on every failure it is closed
// before returning.
Result<TokenCallbackResult> wait_for_token_callback(Listener listener, std::string expected_state);
Result<TokenCallbackResult> wait_for_token_callback(Listener listener, std::string expected_state,
                                                    const WallClock& clock,
                                                    const std::atomic<bool>* cancelled = nullptr);

// Starts the keep-alive task on a new thread and returns at once: for about
// 5 s every request on the port gets the success page (or the icon), then the
// listener is closed. Fails with the system's text when no thread can start;
// the listener is closed then too.
Result<std::monostate> keep_callback_port_alive_for_browser_retry(Listener listener);
Result<std::monostate> keep_callback_port_alive_for_browser_retry(Listener listener,
                                                                  WallClock clock);
// The same, taking over the connections answered so far, which are still
// lingering (the wait's own success connection among them).
Result<std::monostate> keep_callback_port_alive_for_browser_retry(Listener listener, WallClock clock,
                                                                  Lingering lingering);

}  // namespace orvane::bridge
