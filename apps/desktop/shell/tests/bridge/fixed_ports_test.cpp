// The production ports, 8977 for the return listener and 8976 for a sign-in
// without a port. Skipped when something else holds them.
#include <gtest/gtest.h>

#include <future>

#include "bridge/return_listener.hpp"
#include "bridge/sign_in.hpp"
#include "fake_app_handle.hpp"
#include "loopback_client.hpp"
#include "pausing_clock.hpp"

namespace orvane::bridge {
namespace {

using namespace std::chrono_literals;

bool port_free(std::uint16_t port) { return Listener::bind_loopback(port).has_value(); }

TEST(FixedPorts, TheReturnListenerServesPort8977) {
  if (!port_free(8977)) GTEST_SKIP() << "port 8977 is in use";
  auto app = std::make_shared<testing::RecordingAppHandle>();
  spawn_return_listener(app);
  std::string response;
  for (int i = 0; i < 100 && response.empty(); ++i) {
    response = testing::round_trip(8977, "GET /return HTTP/1.1\r\n\r\n");
    if (response == "<refused>") {
      response.clear();
      std::this_thread::sleep_for(20ms);
    }
  }
  EXPECT_EQ(response, kReturnAck);
  EXPECT_EQ(app->take(), testing::kFocusRequests);
}

TEST(FixedPorts, ASignInWithoutAPortListensOn8976) {
  if (!port_free(8976)) GTEST_SKIP() << "port 8976 is in use";
  Runtime runtime{2};
  std::promise<std::string> opened;
  std::promise<Result<TokenCallbackResult>> done;
  testing::PausingClock clock;
  login_with_clerk_browser(
      {"https://orvane.example/desktop/sign-in?flow=desktop", std::nullopt, "st"}, runtime,
      [&](Result<TokenCallbackResult> result) { done.set_value(std::move(result)); },
      {[&](const std::string& url) -> Result<platform::Handoff> {
         opened.set_value(url);
         return platform::Handoff::Launched;
       },
       clock.clock()});
  auto url = opened.get_future();
  ASSERT_EQ(url.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(url.get(), "https://orvane.example/desktop/sign-in?flow=desktop&port=8976");
  clock.await_pause();
  testing::get(8976, "/?state=st&code=c");
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get()->code, "c");
}

}  // namespace
}  // namespace orvane::bridge
