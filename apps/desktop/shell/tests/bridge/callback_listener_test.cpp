// The sign-in callback listener on a real loopback socket, driven the way a
// browser drives it.
#include "bridge/callback_listener.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "bridge/result_pages.hpp"
#include "loopback_client.hpp"

namespace orvane::bridge {
namespace {

using namespace std::chrono_literals;
using testing::body;
using testing::Client;
using testing::get;
using testing::header_value;
using testing::status_line;

constexpr std::string_view kState = "s7Zq-x_9";

// A wall clock the test moves by hand, counting how often it is read.
struct ManualClock {
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000);
  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  WallClock as_clock() const {
    return [now = now, reads = reads]() -> Result<std::int64_t> {
      reads->fetch_add(1);
      return now->load();
    };
  }
  // Returns once the clock has been read `count` more times: the wait has
  // taken its start and gone through that many polls.
  void await_reads(int count) const {
    const int target = reads->load() + count;
    while (reads->load() < target) std::this_thread::sleep_for(5ms);
  }
};

struct Waiting {
  std::uint16_t port = 0;
  std::future<Result<TokenCallbackResult>> outcome;

  bool still_waiting() { return outcome.wait_for(0ms) == std::future_status::timeout; }
  Result<TokenCallbackResult> finish(std::chrono::seconds patience = 10s) {
    if (outcome.wait_for(patience) != std::future_status::ready) return fail("<still waiting>");
    return outcome.get();
  }
};

Waiting start_wait(std::string state = std::string(kState), WallClock clock = system_wall_clock) {
  auto listener = Listener::bind_loopback(0);
  EXPECT_TRUE(listener.has_value());
  EXPECT_TRUE(listener->set_nonblocking().has_value());
  Waiting waiting;
  waiting.port = listener->local_port();
  waiting.outcome = std::async(std::launch::async, [listener = std::move(*listener), state, clock]() mutable {
    return wait_for_token_callback(std::move(listener), state, clock);
  });
  // A connection accepted before its request has arrived is dropped unread,
  // as the listener must never wait on one; let the wait reach its first
  // pause so that the tests' requests are already there when it accepts.
  std::this_thread::sleep_for(50ms);
  return waiting;
}

void expect_page(std::string_view response, bool success) {
  const std::string_view page = success ? success_page() : issue_page();
  EXPECT_EQ(status_line(response), success ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(header_value(response, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(header_value(response, "Content-Length"), std::to_string(page.size()));
  EXPECT_EQ(header_value(response, "Connection"), "close");
  EXPECT_EQ(body(response), page);
}

bool port_is_free(std::uint16_t port) { return Listener::bind_loopback(port).has_value(); }

TEST(CallbackListener, ServesTheIconForAnyMethodAndKeepsWaiting) {
  auto waiting = start_wait();
  for (std::string_view method : {"GET", "POST", "BREW"}) {
    const std::string response = get(waiting.port, "/favicon.ico", method);
    EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK") << method;
    EXPECT_EQ(header_value(response, "Content-Type"), "image/x-icon");
    EXPECT_EQ(header_value(response, "Content-Length"), std::to_string(page_icon().size()));
    EXPECT_EQ(header_value(response, "Connection"), "close");
    EXPECT_TRUE(body(response) == page_icon()) << method << ": body of " << body(response).size() << " bytes";
  }
  EXPECT_TRUE(waiting.still_waiting());
  expect_page(get(waiting.port, "/callback?state=s7Zq-x_9&code=c-1"), true);
  EXPECT_EQ(waiting.finish()->code, "c-1");
}

TEST(CallbackListener, RequestsWithoutTheExpectedStateGetTheIssuePageAndTheWaitGoesOn) {
  auto waiting = start_wait();
  const std::string_view requests[] = {
      "GET /callback?state=wrong&code=c-1 HTTP/1.1\r\n\r\n",
      "GET /callback?state=S7ZQ-X_9&code=c-1 HTTP/1.1\r\n\r\n",   // differs in case only
      "GET /callback?state=s7Zq-x_&code=c-1 HTTP/1.1\r\n\r\n",    // a prefix
      "GET /callback?state=s7Zq-x_99&code=c-1 HTTP/1.1\r\n\r\n",  // longer
      "GET /callback?code=c-1&error=access_denied HTTP/1.1\r\n\r\n",
      "GET /callback?state=%20s7Zq-x_9&code=c-1 HTTP/1.1\r\n\r\n",  // not trimmed
      "GET / HTTP/1.1\r\n\r\n",
      "GET\r\n\r\n",
      "GET :99999/?state=s7Zq-x_9&code=c-1 HTTP/1.1\r\n\r\n",  // no URL can be made of it
      "GET /callback#state=s7Zq-x_9&code=c-1 HTTP/1.1\r\n\r\n",  // a fragment is no query
  };
  for (const auto request : requests) {
    expect_page(testing::round_trip(waiting.port, request), false);
    EXPECT_TRUE(waiting.still_waiting()) << request;
  }
  expect_page(get(waiting.port, "/callback?state=s7Zq-x_9&code=c-2"), true);
  const auto outcome = waiting.finish();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->code, "c-2");
}

TEST(CallbackListener, AMatchingCallbackEndsTheWait) {
  struct Case {
    std::string_view target;
    bool success_page;
    std::string_view code_or_message;
  } cases[] = {
      {"/callback?state=s7Zq-x_9&code=abc", true, "abc"},
      {"/any/path/at/all?code=%20a+b%2B%20&state=s7Zq-x_9", true, " a b+ "},  // decoded, not trimmed
      {"/?state=wrong&state=s7Zq-x_9&code=abc", true, "abc"},                 // second state counts
      {"/?state=s7Zq-x_9&state=wrong&code=abc", false, ""},                   // ... both ways
      {"/?state=s7Zq-x_9&code=first&code=second", true, "second"},
      {"/?state=s7Zq-x_9&error=access_denied", false, "Sign-in failed: access_denied (Authentication failed.)"},
      {"/?state=s7Zq-x_9&error=access_denied&error_description=The+user+said+%22no%22%21&code=abc", false,
       "Sign-in failed: access_denied (The user said \"no\"!)"},
      {"/?state=s7Zq-x_9&error=&error_description=", false, "Sign-in failed:  ()"},
      {"/?state=s7Zq-x_9&code=%20%20", false, "Missing sign-in code in callback."},
      {"/?state=s7Zq-x_9&code=", false, "Missing sign-in code in callback."},
      {"/?state=s7Zq-x_9", false, "Missing sign-in code in callback."},
      {"/?state=s7Zq-x_9&code=%FF", true, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto waiting = start_wait();
    const std::string response = get(waiting.port, c.target);
    if (c.code_or_message.empty()) {  // the wrong state wins: nothing ends
      expect_page(response, false);
      EXPECT_TRUE(waiting.still_waiting()) << c.target;
      expect_page(get(waiting.port, "/?state=s7Zq-x_9&code=later"), true);
      EXPECT_EQ(waiting.finish()->code, "later");
      continue;
    }
    expect_page(response, c.success_page);
    const auto outcome = waiting.finish();
    if (c.success_page) {
      ASSERT_TRUE(outcome.has_value()) << c.target << ": " << outcome.error();
      EXPECT_EQ(outcome->code, c.code_or_message) << c.target;
    } else {
      ASSERT_FALSE(outcome.has_value()) << c.target;
      EXPECT_EQ(outcome.error(), c.code_or_message) << c.target;
      EXPECT_TRUE(port_is_free(waiting.port)) << "a failed wait closes its listener";
    }
  }
}

TEST(CallbackListener, SilentAndEmptyConnections) {
  auto waiting = start_wait();

  // Sends nothing and stays open: closed without a byte once it is read.
  Client silent(waiting.port);
  ASSERT_TRUE(silent.connected());
  EXPECT_EQ(silent.read_all(3s), "");
  EXPECT_FALSE(silent.timed_out()) << "the wait must not hold on to a silent connection";

  // Sends nothing and closes its side: the issue page.
  Client empty(waiting.port);
  empty.finish_sending();
  expect_page(empty.read_all(), false);

  EXPECT_TRUE(waiting.still_waiting());
  expect_page(get(waiting.port, "/?state=s7Zq-x_9&code=after"), true);
  EXPECT_EQ(waiting.finish()->code, "after");
}

TEST(CallbackListener, TimesOutOnceTheWholeSecondCountReachesStartPlus120) {
  ManualClock clock;
  const std::int64_t start = clock.now->load();
  auto waiting = start_wait(std::string(kState), clock.as_clock());
  Client silent(waiting.port);  // a silent peer must not keep the deadline from holding
  clock.await_reads(1);

  clock.now->store(start + 119);
  clock.await_reads(3);
  EXPECT_TRUE(waiting.still_waiting()) << "119 s is still inside the limit";

  clock.now->store(start + 120);
  const auto outcome = waiting.finish(3s);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Timed out waiting for sign-in callback.");
  EXPECT_TRUE(port_is_free(waiting.port));
}

// The sign-in command passes the outcome on within the expression that waits;
// a retry the console starts at once must find the port free.
TEST(CallbackListener, TheListenerIsClosedBeforeAFailureReachesTheCaller) {
  auto listener = Listener::bind_loopback(0);
  ASSERT_TRUE(listener.has_value());
  ASSERT_TRUE(listener->set_nonblocking().has_value());
  const std::uint16_t port = listener->local_port();
  const auto port_free_on_failure = [port](const Result<TokenCallbackResult>& outcome) {
    return !outcome.has_value() && port_is_free(port);
  };
  EXPECT_TRUE(port_free_on_failure(wait_for_token_callback(
      std::move(*listener), std::string(kState), [] { return Result<std::int64_t>(fail("before the epoch")); })));
}

TEST(CallbackListener, ClockFailuresEndTheWait) {
  {
    auto waiting = start_wait(std::string(kState), [] { return Result<std::int64_t>(fail("before the epoch")); });
    EXPECT_EQ(waiting.finish(3s).error(), "Clock error: before the epoch");
  }
  {
    auto reads = std::make_shared<std::atomic<int>>(0);
    auto waiting = start_wait(std::string(kState), [reads]() -> Result<std::int64_t> {
      if (reads->fetch_add(1) < 3) return 1'700'000'000;
      return fail("clock went backwards");
    });
    EXPECT_EQ(waiting.finish(3s).error(), "Clock error: clock went backwards");
    EXPECT_TRUE(port_is_free(waiting.port));
  }
}

TEST(CallbackListener, KeepsAnsweringForAboutFiveSecondsAfterSuccess) {
  auto waiting = start_wait();
  expect_page(get(waiting.port, "/done?state=s7Zq-x_9&code=c"), true);
  const auto succeeded_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(waiting.finish().has_value());

  // Whatever arrives now gets the success page (or the icon); nothing
  // reaches anyone.
  expect_page(get(waiting.port, "/done?state=s7Zq-x_9&code=c"), true);
  expect_page(get(waiting.port, "/?state=wrong&error=x"), true);
  expect_page(testing::round_trip(waiting.port, "nonsense"), true);
  Client empty(waiting.port);
  empty.finish_sending();
  expect_page(empty.read_all(), true);
  EXPECT_EQ(header_value(get(waiting.port, "/favicon.ico", "POST"), "Content-Type"), "image/x-icon");

  // The window is 5 whole seconds of the wall clock: between 4 and 5 s.
  std::uint16_t port = waiting.port;
  while (Client(port).connected() && std::chrono::steady_clock::now() - succeeded_at < 8s) {
    std::this_thread::sleep_for(50ms);
  }
  const auto closed_after = std::chrono::steady_clock::now() - succeeded_at;
  EXPECT_FALSE(Client(port).connected());
  EXPECT_GE(closed_after, 3900ms);
  EXPECT_LE(closed_after, 5600ms);
  EXPECT_TRUE(port_is_free(port));
}

TEST(CallbackListener, ALargeRequestGetsItsPage) {
  // 1 MB of request, of which the listener reads the first 16 KiB: the page
  // must still arrive whole, not be lost to a reset.
  const std::string padding = "\r\nX-Padding: " + std::string(1 << 20, 'p') + "\r\n\r\n";
  auto request = [&](std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1" + padding; };

  auto waiting = start_wait();
  expect_page(testing::browser_round_trip(waiting.port, request("/?state=wrong&code=x")), false);
  EXPECT_TRUE(waiting.still_waiting());
  expect_page(testing::browser_round_trip(waiting.port, request("/?state=s7Zq-x_9&code=big")), true);
  EXPECT_EQ(waiting.finish()->code, "big");
  expect_page(testing::browser_round_trip(waiting.port, request("/again")), true);  // the keep-alive window

  auto failing = start_wait();
  expect_page(testing::browser_round_trip(failing.port, request("/?state=s7Zq-x_9&error=denied")), false);
  EXPECT_EQ(failing.finish().error(), "Sign-in failed: denied (Authentication failed.)");
}

TEST(CallbackListener, SurvivesABurstOfBadInput) {
  const std::string long_line = "GET /?" + std::string(16 * 1024, 'a') + " HTTP/1.1\r\n\r\n";
  std::string garbage(4096, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
  const std::string requests[] = {
      long_line,
      garbage,
      "GET /?state=\xC3\x28&code=\xFF\xFE HTTP/1.1\r\n\r\n",
      "\xF0\x9F\x98 /favicon.ico\r\n",
      "GET /?state=s7Zq-x_9%&code=%zz HTTP/1.1\r\n",
      "\r\n\r\n",
      std::string("\0\0\0GET /?state=s7Zq-x_8&code=x", 31),
  };

  ManualClock clock;
  auto waiting = start_wait(std::string(kState), clock.as_clock());
  std::vector<std::unique_ptr<Client>> silent;
  const auto burst_began = std::chrono::steady_clock::now();
  int refused = 0;
  for (int i = 0; i < 1000; ++i) {
    auto client = std::make_unique<Client>(waiting.port);
    if (!client->connected()) {
      ++refused;
      continue;
    }
    switch (i % 4) {
      case 0: client->send(requests[(i / 4) % std::size(requests)]); break;  // sent, then dropped
      case 1: client->finish_sending(); break;                                // half-open
      case 2: if (silent.size() < 50) silent.push_back(std::move(client)); break;  // stays silent
      default: break;                                                         // closed at once
    }
  }
  const auto burst_took = std::chrono::steady_clock::now() - burst_began;
  std::cout << "burst of 1000 connections took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(burst_took).count() << " ms, "
            << refused << " refused\n";
  EXPECT_EQ(refused, 0);
  ASSERT_TRUE(waiting.still_waiting()) << waiting.finish(0s).error();

  // Later valid callbacks still succeed, with the silent peers still open.
  expect_page(get(waiting.port, "/?state=s7Zq-x_9&code=survived"), true);
  EXPECT_EQ(waiting.finish()->code, "survived");
  clock.now->fetch_add(kKeepAliveSeconds);  // lets its keep-alive task end

  // And the deadline still holds after a burst.
  auto timing_out = start_wait(std::string(kState), clock.as_clock());
  clock.await_reads(1);
  for (int i = 0; i < 300; ++i) Client(timing_out.port).send(requests[i % std::size(requests)]);
  clock.now->fetch_add(120);
  EXPECT_EQ(timing_out.finish(5s).error(), "Timed out waiting for sign-in callback.");
}

}  // namespace
}  // namespace orvane::bridge
