#include <gtest/gtest.h>
#include <orvane/lane.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What the lane ran, in order, and whether two jobs ever overlapped.
struct Record {
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};

  orvane::Lane::Task job(int n, std::chrono::milliseconds work = 0ms) {
    return [this, n, work] {
      if (running.fetch_add(1) != 0) overlapped = true;
      std::this_thread::sleep_for(work);
      {
        std::lock_guard lock(mutex);
        order.push_back(n);
      }
      running.fetch_sub(1);
    };
  }
  std::vector<int> ran() {
    std::lock_guard lock(mutex);
    return order;
  }
};

bool drain(orvane::Lane& lane) { return lane.close_and_drain(10s, std::chrono::steady_clock::now() + 10s); }

TEST(Lane, RunsJobsOneAtATimeInTheOrderTheirPlacesWereTaken) {
  // Places are filled out of order, from several threads, as parsing calls
  // side by side finishes them; a place let go holds nothing up.
  orvane::Lane lane;
  Record record;
  std::vector<orvane::Lane::Place> places;
  for (int i = 0; i < 12; ++i) places.push_back(lane.reserve());
  places[5] = {};  // let go: not a storage call after all
  std::vector<std::thread> fillers;
  for (int i = 11; i >= 0; --i) {
    if (i == 5) continue;
    fillers.emplace_back([&, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2 * (11 - i)));
      places[static_cast<std::size_t>(i)].submit(record.job(i, 1ms));
    });
  }
  for (auto& filler : fillers) filler.join();
  ASSERT_TRUE(drain(lane));
  EXPECT_EQ(record.ran(), (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11}));
  EXPECT_FALSE(record.overlapped);
}

TEST(Lane, AnUnfilledPlaceHoldsUpTheJobsBehindIt) {
  orvane::Lane lane;
  Record record;
  orvane::Lane::Place first = lane.reserve();
  lane.submit(record.job(2));
  // Time for a lane that ignored the order to run job 2 first.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(record.ran().empty());
  first.submit(record.job(1));
  ASSERT_TRUE(drain(lane));
  EXPECT_EQ(record.ran(), (std::vector<int>{1, 2}));
}

TEST(Lane, CopiesShareOnePlace) {
  orvane::Lane lane;
  Record record;
  std::optional<orvane::Lane::Place> original = lane.reserve();
  orvane::Lane::Place copy = *original;
  lane.submit(record.job(2));
  original.reset();  // the copy still holds the place
  copy.submit(record.job(1));
  copy.submit(record.job(99));  // only the first submission counts
  ASSERT_TRUE(drain(lane));
  EXPECT_EQ(record.ran(), (std::vector<int>{1, 2}));
}

TEST(Lane, DrainWaitsForEveryJobTakenBeforeAndDropsLaterOnes) {
  orvane::Lane lane;
  Record record;
  for (int i = 0; i < 5; ++i) lane.submit(record.job(i, 20ms));
  orvane::Lane::Place late_filled = lane.reserve();
  std::thread filler([&] {
    std::this_thread::sleep_for(30ms);
    late_filled.submit(record.job(5));
  });
  EXPECT_TRUE(drain(lane));
  filler.join();
  EXPECT_EQ(record.ran(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // Closed: nothing taken afterwards runs.
  lane.submit(record.job(6));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(record.ran().size(), 6u);
}

TEST(Lane, DrainWaitsAsLongAsJobsKeepFinishing) {
  // Each job is quick, all of them together take longer than the patience.
  orvane::Lane lane;
  Record record;
  for (int i = 0; i < 8; ++i) lane.submit(record.job(i, 40ms));
  EXPECT_TRUE(lane.close_and_drain(150ms, std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(record.ran().size(), 8u);
}

TEST(Lane, DrainGivesUpOnAStuckJobOrAtItsDeadline) {
  struct Case {
    const char* name;
    std::chrono::milliseconds patience, deadline;
  } cases[] = {
      {"no job finishes within the patience", 100ms, 10s},
      {"the deadline comes first", 10s, 100ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvane::Lane lane;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    lane.submit([released] { released.wait(); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(lane.close_and_drain(c.patience, started + c.deadline));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    release.set_value();
    EXPECT_TRUE(drain(lane));
  }
}

TEST(Lane, GoesOnAfterAThrowingJob) {
  orvane::Lane lane;
  Record record;
  lane.submit([] { throw std::runtime_error("escaped"); });
  lane.submit(record.job(1));
  ASSERT_TRUE(drain(lane));
  EXPECT_EQ(record.ran(), (std::vector<int>{1}));
}

TEST(Lane, ARunningJobOutlivesTheLane) {
  // The lane's thread holds the lane's state: a job still running when the
  // Lane is destroyed finishes without touching freed memory.
  std::promise<void> release, finished;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  {
    orvane::Lane lane;
    lane.submit([&, released] {
      started.set_value();
      released.wait();
      finished.set_value();
    });
    started.get_future().wait();
  }
  release.set_value();
  EXPECT_EQ(finished.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
