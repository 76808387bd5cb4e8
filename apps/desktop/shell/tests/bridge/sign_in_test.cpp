// The `login_with_clerk_browser` command end to end on loopback, with a
// stand-in browser that records what it was asked to open.
#include "bridge/sign_in.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>

#include "bridge/result_pages.hpp"
#include "loopback_client.hpp"
#include "pausing_clock.hpp"

namespace orvane::bridge {
namespace {

using namespace std::chrono_literals;
using testing::free_port;
using testing::PausingClock;
using testing::get;
using testing::status_line;

// Drives the sign-in command on a free loopback port while the test plays both the browser and the
// user. The command gets a URL, a port and a state, plus an opener, a clock and, for cancelling, a
// set of waits. The fake browser tells the test when a URL has been opened; the test then sends
// the callback request to the port itself, and the outcome object receives the answer. Tests that
// send a callback first let the clock report a pause, and those about time limits move a clock of
// their own.
constexpr std::string_view kPage =
    "https://orvane.example/desktop/sign-in?flow=desktop&state=st-1&code_challenge=ch_1";

// Records every URL; answers as told.
struct FakeBrowser {
  // Guards the list of URLs between the opener and count().
  std::mutex mutex;
  std::vector<std::string> opened;
  // Fulfilled by the first URL only. Its future can be taken once, so a test that opens pages for
  // several sign-ins needs a browser for each.
  std::promise<std::string> first;
  // Set this before the sign-in starts: the opener reads it under the lock, but tests write it
  // without.
  Result<platform::Handoff> answer = platform::Handoff::Launched;

  // The returned function points back to this object, which must outlive every call to it.
  UrlOpener opener() {
    return [this](const std::string& url) {
      std::lock_guard lock(mutex);
      // Must come before the push_back, which makes the list non-empty. Setting the promise a
      // second time would throw.
      if (opened.empty()) first.set_value(url);
      opened.push_back(url);
      return answer;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return opened.size();
  }
};

// Receives the command's answer and counts how often it is given. The first result goes through
// the promise to the waiting test; later ones are only counted, since a promise takes one value,
// so a repeated answer shows up as a count above 1. The callback points back to this object, which
// must stay alive while the callback can still be called.
struct Outcome {
  std::promise<Result<TokenCallbackResult>> promise;
  // Has to stay below the promise: members are initialised in the order of their declaration.
  std::future<Result<TokenCallbackResult>> future = promise.get_future();
  std::atomic<int> calls{0};
  std::function<void(Result<TokenCallbackResult>)> done() {
    return [this](Result<TokenCallbackResult> result) {
      if (calls.fetch_add(1) == 0) promise.set_value(std::move(result));
    };
  }
  // A missing answer becomes an ordinary error after the patience runs out, so a test fails
  // instead of hanging. A delivered result is moved out of the future, so it can be fetched only
  // once.
  Result<TokenCallbackResult> get(std::chrono::seconds patience = 10s) {
    if (future.wait_for(patience) != std::future_status::ready) return fail("<no answer>");
    return future.get();
  }
};

// GoogleTest builds a new fixture for each test, so the browser starts with an empty list and an
// unused promise.
class SignIn : public ::testing::Test {
 protected:
  Runtime runtime{2};
  FakeBrowser browser;
};

// The URL and the state are passed with white space around them. The opened URL shows that the
// first is trimmed, and the accepted callback with "st-1" that the second is.
TEST_F(SignIn, OpensThePageWithThePortAndReturnsTheCode) {
  const std::uint16_t port = free_port();
  Outcome outcome;
  PausingClock clock;
  login_with_clerk_browser({"  " + std::string(kPage) + "\n", port, "\tst-1 "}, runtime, outcome.done(),
                           {browser.opener(), clock.clock()});

  auto opened = browser.first.get_future();
  ASSERT_EQ(opened.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(opened.get(), std::string(kPage) + "&port=" + std::to_string(port));

  clock.await_pause();
  // A callback with another state is refused, but does not end the sign-in: the right one is still
  // accepted afterwards.
  EXPECT_EQ(status_line(get(port, "/callback?state=other&code=nope")), "HTTP/1.1 400 Bad Request");
  clock.await_pause();
  EXPECT_EQ(status_line(get(port, "/callback?state=st-1&code=the-code")), "HTTP/1.1 200 OK");
  const auto result = outcome.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->code, "the-code");
  // Gives a wrongly repeated answer time to arrive before the calls are counted.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(outcome.calls.load(), 1);
  EXPECT_EQ(browser.count(), 1u);
}

TEST_F(SignIn, ChecksFailBeforeAnyPortIsBoundOrBrowserOpened) {
  const std::uint16_t port = free_port();
  struct Case {
    std::string url, state, message;
  } cases[] = {
      {"   ", "  ", "Missing sign-in URL."},
      {"", "st-1", "Missing sign-in URL."},
      {std::string(kPage), " \t\n", "Missing sign-in state."},
      {"mailto:support@orvane.example", "st-1", "Only secure web links can be opened from the app."},
      {"http://orvane.example/desktop/sign-in", "st-1", "Only secure web links can be opened from the app."},
      {"http://127.0.0.2:3000/sign-in", "st-1", "Only secure web links can be opened from the app."},
  };
  for (const auto& c : cases) {
    Outcome outcome;
    login_with_clerk_browser({c.url, port, c.state}, runtime, outcome.done(), {browser.opener(), system_wall_clock});
    EXPECT_EQ(outcome.get().error(), c.message) << c.url;
  }
  Outcome invalid;
  login_with_clerk_browser({"/desktop/sign-in", port, "st-1"}, runtime, invalid.done(), {browser.opener(), system_wall_clock});
  // Only the prefix is compared, which leaves the wording of the reason open.
  EXPECT_TRUE(invalid.get().error().starts_with("Invalid URL: "));

  EXPECT_EQ(browser.count(), 0u);
  EXPECT_TRUE(Listener::bind_loopback(port).has_value()) << "nothing may have kept the port";
}

TEST_F(SignIn, LocalHttpPagesAreAccepted) {
  for (std::string host : {"localhost", "127.0.0.1", "[::1]"}) {
    FakeBrowser local;
    const std::uint16_t port = free_port();
    Outcome outcome;
    PausingClock clock;
    login_with_clerk_browser({"http://" + host + ":5173/desktop/sign-in", port, "st"}, runtime, outcome.done(),
                             {local.opener(), clock.clock()});
    auto opened = local.first.get_future();
    ASSERT_EQ(opened.wait_for(5s), std::future_status::ready) << host;
    // This URL has no query yet, so the port is added with "?", whereas kPage already has one and
    // gets "&".
    EXPECT_EQ(opened.get(), "http://" + host + ":5173/desktop/sign-in?port=" + std::to_string(port));
    clock.await_pause();
    get(port, "/?state=st&code=c");
    EXPECT_EQ(outcome.get()->code, "c");
  }
}

// Port 0 lets the system pick a free port, and the listener held in this test keeps it occupied.
// That no URL was opened shows that binding comes first.
TEST_F(SignIn, APortInUseFailsWithTheBindMessageBeforeTheBrowserOpens) {
  auto taken = Listener::bind_loopback(0);
  ASSERT_TRUE(taken.has_value());
  const std::uint16_t port = taken->local_port();
  Outcome outcome;
  login_with_clerk_browser({std::string(kPage), port, "st-1"}, runtime, outcome.done(), {browser.opener(), system_wall_clock});
  EXPECT_EQ(outcome.get().error(),
            "Could not bind callback listener on port " + std::to_string(port) + ": Address already in use");
  EXPECT_EQ(browser.count(), 0u);
}

// The first sign-in's clock stands still, so its keep-alive window lasts until
// the test moves the clock past it.
TEST_F(SignIn, ASecondSignInInsideTheKeepAliveWindowCannotBind) {
  const std::uint16_t port = free_port();
  Outcome first;
  const auto clock = PausingClock::standing_at(1'000'000);
  login_with_clerk_browser({std::string(kPage), port, "st-1"}, runtime, first.done(), {browser.opener(), clock.clock()});
  ASSERT_EQ(browser.first.get_future().wait_for(5s), std::future_status::ready);
  clock.await_pause();
  get(port, "/?state=st-1&code=c");
  // The answer arrives although the clock has not moved, so the code is delivered without waiting
  // for the keep-alive window to end.
  ASSERT_TRUE(first.get().has_value());

  FakeBrowser second_browser;
  Outcome second;
  login_with_clerk_browser({std::string(kPage), port, "st-2"}, runtime, second.done(),
                           {second_browser.opener(), system_wall_clock});
  EXPECT_EQ(second.get().error(),
            "Could not bind callback listener on port " + std::to_string(port) + ": Address already in use");
  EXPECT_EQ(second_browser.count(), 0u);
  // During the window the first listener still answers, even a request that carries no state.
  EXPECT_EQ(status_line(get(port, "/")), "HTTP/1.1 200 OK") << "the first sign-in's keep-alive is undisturbed";

  // The window's end frees the port.
  clock.advance(kKeepAliveSeconds);
  // Measured on the steady clock, since the sign-in's own clock moves only when told to. The port
  // is released some time after the advance, hence the polling.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool freed = false;
  // The assignment is intended: each round tries to bind first and looks at the time only after a
  // failure, so freed holds the result of the last attempt.
  while (!(freed = Listener::bind_loopback(port).has_value()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(freed) << "the port is still held after the keep-alive window";
}

// A browser that finds no handler and one that fails with an error give different messages; the
// second carries the error's own text.
TEST_F(SignIn, ABrowserThatFailsEndsTheSignInAndFreesThePort) {
  struct Case {
    Result<platform::Handoff> answer;
    std::string message;
  } cases[] = {
      {platform::Handoff::NoHandler, "Could not open browser for sign-in."},
      {fail("No such file or directory"), "Could not open browser: No such file or directory"},
  };
  for (const auto& c : cases) {
    FakeBrowser failing;
    failing.answer = c.answer;
    const std::uint16_t port = free_port();
    Outcome outcome;
    login_with_clerk_browser({std::string(kPage), port, "st-1"}, runtime, outcome.done(), {failing.opener(), system_wall_clock});
    EXPECT_EQ(outcome.get().error(), c.message);
    EXPECT_EQ(failing.count(), 1u);
    // The port must be free by the time the error is delivered, so the user can try again at once.
    EXPECT_TRUE(Listener::bind_loopback(port).has_value());
  }
}

// The wait starts at 1000 on a clock the test sets. At 1119, after 119 seconds, it must still be
// running; at 1120, after 120, it must end.
TEST_F(SignIn, GivesUpAfterTheWaitLimit) {
  auto now = std::make_shared<std::atomic<std::int64_t>>(1'000);
  auto reads = std::make_shared<std::atomic<int>>(0);
  const std::uint16_t port = free_port();
  Outcome outcome;
  login_with_clerk_browser({std::string(kPage), port, "st-1"}, runtime, outcome.done(),
                           {browser.opener(), [now, reads]() -> Result<std::int64_t> {
                              reads->fetch_add(1);
                              return now->load();
                            }});
  while (reads->load() < 1) std::this_thread::sleep_for(5ms);  // the wait has its start
  now->store(1'119);
  // A timeout is the wanted result here: no answer came during 400 ms of real time.
  EXPECT_EQ(outcome.future.wait_for(400ms), std::future_status::timeout);
  now->store(1'120);
  EXPECT_EQ(outcome.get(3s).error(), "Timed out waiting for sign-in callback.");
  EXPECT_TRUE(Listener::bind_loopback(port).has_value());
}

// cancel_all returns how many waits it ended: none before the sign-in starts, one while it is
// waiting.
TEST_F(SignIn, ACancelEndsTheWaitAtOnceAndFreesThePort) {
  // The sign-in gets the address of this object, so it has to stay alive until the outcome has
  // arrived.
  SignInWaits waits;
  EXPECT_EQ(waits.cancel_all(), 0u) << "nothing under way";
  const std::uint16_t port = free_port();
  Outcome outcome;
  PausingClock clock;
  login_with_clerk_browser({std::string(kPage), port, "st-1"}, runtime, outcome.done(), {browser.opener(), clock.clock(), &waits});
  clock.await_pause();
  EXPECT_EQ(outcome.future.wait_for(300ms), std::future_status::timeout) << "the wait goes on until it is cancelled";
  EXPECT_EQ(waits.cancel_all(), 1u);
  EXPECT_EQ(outcome.get(3s).error(), kSignInCancelledText);
  EXPECT_TRUE(Listener::bind_loopback(port).has_value()) << "the port is free for the next sign-in";
  EXPECT_EQ(outcome.calls.load(), 1);
}

// The cancel comes from inside the opener, before the wait for the callback has begun, and must
// not be lost. Although the browser then reports a successful launch, the sign-in ends as
// cancelled and gives up its port.
TEST_F(SignIn, ACancelWhileTheBrowserStartsEndsTheWaitAsSoonAsItBegins) {
  SignInWaits waits;
  const std::uint16_t port = free_port();
  Outcome outcome;
  std::promise<void> launched;
  UrlOpener slow = [&waits, &launched](const std::string&) -> Result<platform::Handoff> {
    // The user presses Cancel while the browser is still being started.
    waits.cancel_all();
    launched.set_value();
    return platform::Handoff::Launched;
  };
  login_with_clerk_browser({std::string(kPage), port, "st-1"}, runtime, outcome.done(), {slow, system_wall_clock, &waits});
  EXPECT_EQ(outcome.get(3s).error(), kSignInCancelledText);
  EXPECT_TRUE(Listener::bind_loopback(port).has_value());
}

}  // namespace
}  // namespace orvane::bridge
