#include <gtest/gtest.h>
#include <orvane/runtime.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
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

namespace {

// Waits until `runtime` has `count` parked blocking threads.
bool parked(const orvane::Runtime& runtime, std::size_t count) {
  for (int i = 0; i < 5000 && runtime.idle_blocking_threads() != count; ++i) std::this_thread::sleep_for(1ms);
  return runtime.idle_blocking_threads() == count;
}

// Each job waits for all `size` jobs to have started; true when they all did.
struct StartLine {
  std::mutex mutex;
  std::condition_variable all_in;
  int arrived = 0;
  int size;
  explicit StartLine(int n) : size(n) {}
  bool arrive() {
    std::unique_lock lock(mutex);
    ++arrived;
    all_in.notify_all();
    return all_in.wait_for(lock, 5s, [&] { return arrived == size; });
  }
};

}  // namespace

TEST(Runtime, BlockingJobsSubmittedTogetherAllStartAtOnce) {
  // A parked thread is taken by the first job handed to it; the others get
  // parked threads of their own or new ones, never a place in a queue. Whether
  // a parked thread wakes before the next job is submitted is up to the
  // scheduler, so each case runs a number of rounds.
  for (const int parked_before : {0, 1, 3}) {
    for (int round = 0; round < 100; ++round) {
      SCOPED_TRACE(std::to_string(parked_before) + " parked threads, round " + std::to_string(round));
      orvane::Runtime runtime(1);
      StartLine warm_up(parked_before);
      for (int i = 0; i < parked_before; ++i) runtime.spawn_blocking([&] { warm_up.arrive(); });
      ASSERT_TRUE(parked(runtime, static_cast<std::size_t>(parked_before)));

      const int jobs = parked_before + 2;
      StartLine line(jobs);
      std::atomic<int> together{0}, finished{0};
      for (int i = 0; i < jobs; ++i) {
        runtime.spawn_blocking([&] {
          if (line.arrive()) ++together;
          ++finished;
        });
      }
      for (int i = 0; i < 10000 && finished < jobs; ++i) std::this_thread::sleep_for(1ms);
      ASSERT_EQ(together.load(), jobs);
    }
  }
}

TEST(Runtime, BlockingThreadsOutliveTheRuntime) {
  // One thread still running its job and one parked when the Runtime goes:
  // both end later without touching freed memory (the sanitizer builds tell).
  std::promise<void> release, finished;
  std::shared_future<void> released = release.get_future().share();
  {
    orvane::Runtime runtime(1);
    std::promise<void> first_done;
    runtime.spawn_blocking([&] { first_done.set_value(); });
    first_done.get_future().wait();
    ASSERT_TRUE(parked(runtime, 1));
    std::promise<void> started;
    runtime.spawn_blocking([&, released] {
      started.set_value();
      released.wait();
      finished.set_value();
    });
    started.get_future().wait();
    runtime.spawn_blocking([] {});  // a new thread: the parked one was taken
  }
  release.set_value();
  EXPECT_EQ(finished.get_future().wait_for(5s), std::future_status::ready);
}
