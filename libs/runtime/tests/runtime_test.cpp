#include <gtest/gtest.h>
#include <orvane/runtime.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

using namespace std::chrono_literals;

TEST(Runtime, BlockingTasksDoNotHoldUpTheWorkers) {
  orvane::Runtime runtime(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> blocking_done;
  // More blocked tasks than workers: each must get its own thread.
  std::atomic<int> started{0};
  for (int i = 0; i < 4; ++i) {
    runtime.spawn_blocking([&, released] {
      ++started;
      released.wait();
    });
  }
  std::promise<int> quick;
  runtime.spawn([&] { quick.set_value(42); });
  auto answer = quick.get_future();
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(answer.get(), 42);
  for (int i = 0; i < 200 && started < 4; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(started.load(), 4);
  release.set_value();
}

TEST(Runtime, TwoTasksProceedAtOnce) {
  orvane::Runtime runtime(2);
  std::promise<void> first_started, second_started;
  auto second = second_started.get_future();
  std::promise<bool> first_saw_second;
  runtime.spawn([&] {
    first_started.set_value();
    first_saw_second.set_value(second.wait_for(5s) == std::future_status::ready);
  });
  first_started.get_future().wait();
  runtime.spawn([&] { second_started.set_value(); });
  EXPECT_TRUE(first_saw_second.get_future().get());
}

TEST(Runtime, ThrowingBlockingTaskReportsFailure) {
  orvane::Runtime runtime(2);
  std::promise<std::string> failure;
  runtime.spawn_blocking([] { throw std::runtime_error("boom"); },
                         [&](std::string why) { failure.set_value(std::move(why)); });
  auto f = failure.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), "task panicked: boom");
}

TEST(Runtime, WorkerSurvivesAThrowingTask) {
  orvane::Runtime runtime(1);
  runtime.spawn([] { throw std::runtime_error("escaped"); });
  std::promise<void> after;
  runtime.spawn([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
}
