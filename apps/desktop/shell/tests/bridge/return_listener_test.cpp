// The return listener on a real loopback socket with a recording window shell.
#include "bridge/return_listener.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <iostream>

#include <orvane/log.hpp>

#include "fake_app_handle.hpp"
#include "loopback_client.hpp"

namespace orvane::bridge {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::round_trip;
using testing::kFocusRequests;
using testing::RecordingAppHandle;

struct Running {
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  std::uint16_t port = testing::free_port();

  explicit Running(std::chrono::milliseconds read_patience = kReturnReadPatience) {
    spawn_return_listener(app, {port,
                                [](const std::string& error, std::uint16_t) {
                                  ADD_FAILURE() << "listener unavailable: " << error;
                                },
                                read_patience});
    for (int i = 0; i < 100 && !Client(port).connected(); ++i) std::this_thread::sleep_for(20ms);
  }
};

TEST(ReturnListener, AnswersOnlyGetForReturn) {
  Running listener;
  struct Case {
    std::string_view request;
    bool accepted;
  } cases[] = {
      {"GET /return HTTP/1.1\r\nHost: 127.0.0.1:8977\r\n\r\n", true},
      {"GET /return\r\n\r\n", true},
      {"GET /return", true},
      {"GET /return?from=success-page&t=1 HTTP/1.1\r\n\r\n", true},
      {"GET /return? HTTP/1.1\r\n\r\n", true},
      {"GET /return/ HTTP/1.1\r\n\r\n", false},
      {"GET /returns HTTP/1.1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\n\r\n", false},
      {"POST /return HTTP/1.1\r\n\r\n", false},
      {"HEAD /return HTTP/1.1\r\n\r\n", false},
      {"get /return HTTP/1.1\r\n\r\n", false},
      {"\xFF\xFE /return HTTP/1.1\r\n\r\n", false},
      {"x\r\nGET /return HTTP/1.1\r\n\r\n", false},  // only the first line counts
  };
  for (const auto& c : cases) {
    const std::string response = round_trip(listener.port, c.request);
    if (c.accepted) {
      EXPECT_EQ(response, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n") << c.request;
      EXPECT_EQ(response.size(), 46u);
      // The window requests were made before the acknowledgement was written.
      EXPECT_EQ(listener.app->take(), kFocusRequests) << c.request;
    } else {
      EXPECT_EQ(response, "") << c.request;
      EXPECT_TRUE(listener.app->take().empty()) << c.request;
    }
  }
}

TEST(ReturnListener, SilentOrEmptyConnectionsGetNothingAndHoldNoOneUp) {
  Running listener;
  Client empty(listener.port);
  empty.finish_sending();
  EXPECT_EQ(empty.read_all(3s), "");
  EXPECT_FALSE(empty.timed_out());

  // A backlog's worth of peers that connect and say nothing.
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 128; ++i) {
    silent.push_back(std::make_unique<Client>(listener.port));
    ASSERT_TRUE(silent.back()->connected()) << i;
  }
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(round_trip(listener.port, "GET /return HTTP/1.1\r\n\r\n"), kReturnAck);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  std::cout << "return answered in " << took.count() << " ms beside 128 silent peers\n";
  // Taken one at a time, the request would wait out each silent peer's
  // patience in turn; beside them, it never waits out even one.
  EXPECT_LT(took, kReturnReadPatience);
  EXPECT_EQ(listener.app->take(), kFocusRequests);
  // Answered beside them, not after them: every silent one is still open.
  EXPECT_EQ(std::count_if(silent.begin(), silent.end(), [](const auto& c) { return c->peer_closed(); }), 0);
  // Each is closed without a byte once its own patience runs out.
  for (auto& client : silent) {
    EXPECT_EQ(client->read_all(kReturnReadPatience + 3s), "");
    EXPECT_FALSE(client->timed_out());
  }
}

TEST(ReturnListener, BeyondTheMostWaitingTheOldestSilentPeersMakeWay) {
  Running listener(60s);  // no silent peer runs out of patience during the test
  std::vector<std::unique_ptr<Client>> silent;
  for (std::size_t i = 0; i < kReturnMostWaiting + 20; ++i) {
    silent.push_back(std::make_unique<Client>(listener.port));
    ASSERT_TRUE(silent.back()->connected()) << i;
  }
  EXPECT_EQ(round_trip(listener.port, "GET /return HTTP/1.1\r\n\r\n"), kReturnAck);
  // The oldest were dropped to make room, without a byte; the newest wait on.
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(silent[i]->read_all(10s), "") << i;
    EXPECT_FALSE(silent[i]->timed_out()) << i;
  }
  EXPECT_FALSE(silent.back()->peer_closed());
}

TEST(ReturnListener, ALargeRequestStillGetsItsAnswer) {
  Running listener;
  // A browser's request can carry large cookies for 127.0.0.1; the listener
  // reads its first 2048 bytes only.
  const std::string request =
      "GET /return HTTP/1.1\r\nHost: 127.0.0.1:8977\r\nCookie: " + std::string(1 << 20, 'c') + "\r\n\r\n";
  EXPECT_EQ(testing::browser_round_trip(listener.port, request), kReturnAck);
  EXPECT_EQ(listener.app->take(), kFocusRequests);
}

TEST(ReturnListener, APortInUseIsReportedOnceAndTheListenerStaysOff) {
  auto taken = Listener::bind_loopback(0);
  ASSERT_TRUE(taken.has_value());
  std::promise<std::pair<std::string, std::uint16_t>> reported;
  auto app = std::make_shared<RecordingAppHandle>();
  spawn_return_listener(app, {taken->local_port(), [&](const std::string& error, std::uint16_t port) {
                                reported.set_value({error, port});
                              }});
  auto report = reported.get_future();
  ASSERT_EQ(report.wait_for(5s), std::future_status::ready);
  const auto [error, port] = report.get();
  EXPECT_EQ(error, "Address already in use");
  EXPECT_EQ(port, taken->local_port());
}

TEST(ReturnListener, ThePortInUseWarningIsOneLogLine) {
  auto taken = Listener::bind_loopback(0);
  ASSERT_TRUE(taken.has_value());
  const std::uint16_t port = taken->local_port();
  // The record goes to standard output through the process-wide subscriber,
  // so read it from a child process of its own.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_ends[1], 1);
    log::install_global({log::Filter::parse("orvane_desktop=info"), false});
    spawn_return_listener(std::make_shared<RecordingAppHandle>(), {port, {}});
    std::this_thread::sleep_for(500ms);
    std::fflush(stdout);
    std::_Exit(0);
  }
  ::close(pipe_ends[1]);
  std::string output;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
  ::close(pipe_ends[0]);
  ::waitpid(child, nullptr, 0);
  const std::string tail = "  WARN orvane_desktop: desktop return listener unavailable error=Address already in use port=" +
                           std::to_string(port) + "\n";
  ASSERT_GT(output.size(), tail.size()) << output;
  EXPECT_EQ(output.substr(output.size() - tail.size()), tail) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

TEST(FocusMainWindow, AsksForUnminimiseShowAndFocusInOrder) {
  RecordingAppHandle app;
  focus_main_window(app);
  EXPECT_EQ(app.take(), kFocusRequests);
}

}  // namespace
}  // namespace orvane::bridge
