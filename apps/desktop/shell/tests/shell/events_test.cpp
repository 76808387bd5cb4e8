#include <gtest/gtest.h>

#include <thread>

#include "main/events.hpp"

using orvane::commands::Json;

namespace {

// Records what the page would receive, as the window shell delivers it.
struct PageChannels final : orvane::platform::ShellServices {
  std::mutex mutex;
  std::vector<std::string> delivered;
  void window_query(std::string, std::string, std::function<void(orvane::Result<Json>)>) override {}
  void message_dialog(orvane::platform::DialogRequest, std::function<void(orvane::Result<Json>)>) override {}
  void restart(std::function<void(orvane::Result<Json>)>) override {}
  void exit(int) override {}
  void emit(std::uint64_t channel, Json message) override {
    const std::scoped_lock lock(mutex);
    delivered.push_back(std::to_string(channel) + " " + message.dump());
  }
  void set_title(std::string, std::string, std::function<void(orvane::Result<Json>)>) override {}
  void popup_menu(orvane::platform::MenuRequest, std::function<void(orvane::Result<Json>)>) override {}
  void write_clipboard(std::string, std::function<void(orvane::Result<Json>)>) override {}
};

// Calls the "event" facility as the router would and answers its reply.
orvane::Result<Json> call(orvane::events::Hub& hub, PageChannels& page, std::string_view operation, Json args) {
  // Remains "no reply" if the handler does not answer. The answer has to come before the handler
  // returns, because the lambda writes to this local.
  orvane::Result<Json> answer = orvane::fail("no reply");
  orvane::events::event_service(hub).handler(operation, args, page, [&](orvane::Result<Json> r) { answer = r; });
  return answer;
}

TEST(Events, ListenersReceiveTheirEventUntilTheyStop) {
  orvane::events::Hub hub;
  PageChannels page;
  const auto close = call(hub, page, "event.listen", {{"event", "close-requested"}, {"handler", 3}});
  const auto network = call(hub, page, "event.listen", {{"event", "network-changed"}, {"handler", 4}});
  const auto close_again = call(hub, page, "event.listen", {{"event", "close-requested"}, {"handler", 7}});
  ASSERT_TRUE(close && network && close_again);
  // Two listeners for one event still get different ids, so each can be stopped alone.
  EXPECT_NE(*close, *close_again);

  // The return value counts the listeners reached; an event nobody listens for gives 0.
  EXPECT_EQ(hub.emit("network-changed", {{"available", true}}, page), 1u);
  EXPECT_EQ(hub.emit("close-requested", nullptr, page), 2u);
  EXPECT_EQ(hub.emit("color-scheme-changed", {{"dark", true}}, page), 0u);
  // Listeners of the same event are served in the order they were added, 3 before 7.
  EXPECT_EQ(page.delivered, (std::vector<std::string>{"4 {\"available\":true}", "3 null", "7 null"}));

  // Removal goes by the id from event.listen, not by the channel.
  ASSERT_TRUE(call(hub, page, "event.unlisten", {{"id", *close}}));
  EXPECT_EQ(hub.listeners("close-requested"), 1u);
  page.delivered.clear();
  hub.emit("close-requested", nullptr, page);
  EXPECT_EQ(page.delivered, (std::vector<std::string>{"7 null"}));
}

TEST(Events, RefusesWhatItCannotSend) {
  // The event name is judged before the handler: an array has neither, and the complaint is about
  // the empty name.
  const struct {
    Json args;
    const char* error;
  } cases[] = {
      {{{"event", "file-dropped"}, {"handler", 1}}, "The shell sends no event \"file-dropped\"."},
      {{{"event", "Close-Requested"}, {"handler", 1}}, "The shell sends no event \"Close-Requested\"."},
      {{{"handler", 1}}, "The shell sends no event \"\"."},
      {{{"event", "close-requested"}}, "event.listen needs the handler's channel."},
      {{{"event", "close-requested"}, {"handler", -2}}, "event.listen needs the handler's channel."},
      {Json::array(), "The shell sends no event \"\"."},
  };
  for (const auto& c : cases) {
    // A new hub for each case, so the count of zero below speaks for that case alone.
    orvane::events::Hub hub;
    PageChannels page;
    const auto answer = call(hub, page, "event.listen", c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(hub.listeners("close-requested"), 0u);
  }
}

TEST(Events, APageLoadForgetsTheListenersOfThePageBefore) {
  orvane::events::Hub hub;
  PageChannels page;
  ASSERT_TRUE(call(hub, page, "event.listen", {{"event", "close-requested"}, {"handler", 1}}));
  hub.clear();
  // The new page numbers its channels from 1 again: nothing of the old page's reaches it.
  EXPECT_EQ(hub.emit("close-requested", nullptr, page), 0u);
  EXPECT_TRUE(page.delivered.empty());
}

TEST(Events, SourcesOnOtherThreadsMeetListenersSafely) {
  orvane::events::Hub hub;
  PageChannels page;
  std::thread source([&] {
    // How many of these reach a listener depends on timing, so deliveries are not compared.
    for (int i = 0; i < 2000; ++i) hub.emit("network-changed", {{"available", i % 2 == 0}}, page);
  });
  for (std::uint64_t channel = 1; channel <= 200; ++channel) {
    auto id = hub.listen("network-changed", channel);
    ASSERT_TRUE(id);
    // Odd channels are removed again at once, which leaves the 100 even ones of 1 to 200.
    if (channel % 2) hub.unlisten(*id);
  }
  source.join();
  EXPECT_EQ(hub.listeners("network-changed"), 100u);
}

}  // namespace
