#pragma once
// The `login_with_clerk_browser` command: opens the service's sign-in page in
// the default browser and waits on a loopback port for the browser to come
// back with an authorization code.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <orvane/result.hpp>
#include <orvane/runtime.hpp>
#include <orvane/url.hpp>

#include "bridge/browser_launch.hpp"
#include "bridge/callback_listener.hpp"

namespace orvane::bridge {

inline constexpr std::uint16_t kDefaultRedirectPort = 8976;

struct BrowserAuthRequest {
  std::string sign_in_url;
  std::optional<std::uint16_t> redirect_port;  // nullopt: kDefaultRedirectPort
  std::string expected_state;
};

// The sign-ins under way, so that `cancel_sign_in` can end them: the user
// gave up in the console, and the callback port must be free for the next try.
class SignInWaits {
 public:
  // A new sign-in's flag, set when it is to end.
  std::shared_ptr<std::atomic<bool>> enter();
  // Ends every sign-in under way: each fails with kSignInCancelledText and
  // closes its port (at the latest after one pause of its wait). Answers how many.
  std::size_t cancel_all();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<std::atomic<bool>>> waits_;
};

// What the command reaches outside the process; tests hand in stand-ins.
struct SignInEnvironment {
  UrlOpener opener = platform::launch_default_handler;
  WallClock clock = system_wall_clock;
  SignInWaits* waits = nullptr;  // none: the sign-in cannot be cancelled
};

// Runs the whole command. The checks, the binding and the browser launch run
// on the calling thread, which may therefore wait on the launcher (the
// dispatcher calls it on the blocking pool); the wait for the callback runs on
// a blocking thread of its own. `done` is called exactly once, from whichever
// thread finishes.
void login_with_clerk_browser(BrowserAuthRequest request, Runtime& runtime,
                              std::function<void(Result<TokenCallbackResult>)> done);
void login_with_clerk_browser(BrowserAuthRequest request, Runtime& runtime,
                              std::function<void(Result<TokenCallbackResult>)> done,
                              SignInEnvironment environment);

// Appends the pair ("port", `port` in decimal) to the URL's query after an
// ampersand, keeping the existing query as it is (a "port" already there too)
// and the fragment last.
void append_port_pair(url::Url& url, std::uint16_t port);

}  // namespace orvane::bridge
