#include "bridge/sign_in.hpp"

#include <atomic>
#include <memory>

#include "bridge/outbound_link.hpp"
#include "bridge/request_line.hpp"

namespace orvane::bridge {
namespace {

// Everything before the wait, in order; the first failure ends the command.
// The browser opens only once the listener is bound and non-blocking.
Result<Listener> prepare_sign_in(const BrowserAuthRequest& request, std::string& state,
                                 const UrlOpener& opener) {
  const std::uint16_t port = request.redirect_port.value_or(kDefaultRedirectPort);
  const std::string_view sign_in_url = trim_whitespace(request.sign_in_url);
  if (sign_in_url.empty()) return fail("Missing sign-in URL.");
  state = trim_whitespace(request.expected_state);
  if (state.empty()) return fail("Missing sign-in state.");
  auto page = validate_outbound_url(sign_in_url);
  if (!page) return fail(page.error());
  append_port_pair(*page, port);

  auto listener = Listener::bind_loopback(port);
  if (!listener) {
    return fail("Could not bind callback listener on port " + std::to_string(port) + ": " +
                listener.error());
  }
  if (auto mode = listener->set_nonblocking(); !mode) {
    return fail("Could not initialize callback listener: " + mode.error());
  }
  if (auto opened = open_system_browser(page->href(), opener); !opened) return fail(opened.error());
  return std::move(*listener);
}

}  // namespace

std::shared_ptr<std::atomic<bool>> SignInWaits::enter() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  const std::scoped_lock lock(mutex_);
  std::erase_if(waits_, [](const auto& wait) { return wait.expired(); });
  waits_.push_back(flag);
  return flag;
}

std::size_t SignInWaits::cancel_all() {
  const std::scoped_lock lock(mutex_);
  std::size_t ended = 0;
  for (const auto& wait : waits_) {
    if (auto flag = wait.lock()) {
      flag->store(true);
      ++ended;
    }
  }
  waits_.clear();
  return ended;
}

void append_port_pair(url::Url& url, std::uint16_t port) {
  // The existing query stays as it is, byte for byte; only the new pair is
  // form-urlencoded and joined to it with an ampersand.
  const std::string pair = url::serialize_form_urlencoded({{"port", std::to_string(port)}});
  const std::string existing = url.query().value_or("");
  url.set_query(existing.empty() ? pair : existing + "&" + pair);
}

void login_with_clerk_browser(BrowserAuthRequest request, Runtime& runtime,
                              std::function<void(Result<TokenCallbackResult>)> done) {
  login_with_clerk_browser(std::move(request), runtime, std::move(done), SignInEnvironment{});
}

void login_with_clerk_browser(BrowserAuthRequest request, Runtime& runtime,
                              std::function<void(Result<TokenCallbackResult>)> done,
                              SignInEnvironment environment) {
  // Taken before anything else, so that a cancel while the browser starts ends the wait too.
  auto cancelled = environment.waits ? environment.waits->enter() : std::make_shared<std::atomic<bool>>(false);
  std::string state;
  auto listener = prepare_sign_in(request, state, environment.opener);
  if (!listener) {
    done(fail(listener.error()));
    return;
  }

  // The wait and the failure report race only if the run time misbehaves;
  // the flag keeps `done` to a single call either way.
  struct Pending {
    Listener listener;
    std::function<void(Result<TokenCallbackResult>)> done;
    std::atomic<bool> answered{false};
    void answer(Result<TokenCallbackResult> outcome) {
      if (!answered.exchange(true)) done(std::move(outcome));
    }
  };
  auto pending = std::make_shared<Pending>(std::move(*listener), std::move(done));
  runtime.spawn_blocking(
      [pending, state = std::move(state), clock = std::move(environment.clock), cancelled] {
        // A statement of its own: the listener passed by value is closed at
        // the end of this full expression, so the port is free again by the
        // time the console hears of a failure and may start the next sign-in.
        auto outcome = wait_for_token_callback(std::move(pending->listener), state, clock, cancelled.get());
        pending->answer(std::move(outcome));
      },
      [pending](std::string description) {
        pending->listener.close();
        pending->answer(fail("Callback listener task failed: " + description));
      });
}

}  // namespace orvane::bridge
