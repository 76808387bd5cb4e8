#include <orvane/runtime.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>

namespace orvane {
namespace {

// Blocking-pool threads that stay idle this long end.
constexpr auto kBlockingKeepAlive = std::chrono::seconds(10);

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("task panicked: ") + e.what();
  } catch (...) {
    return "task panicked";
  }
}

}  // namespace

// Shared by the Runtime and every blocking thread. A job is handed straight to
// one parked thread (or to a new one) and to no other, so two jobs submitted
// together never end up queued behind each other on one thread.
struct Runtime::BlockingPool {
  struct Job {
    Task task;
    std::function<void(std::string)> on_failure;
  };
  // A parked thread: it waits on its own condition for `job` to be filled.
  struct Parked {
    std::condition_variable wake;
    std::optional<Job> job;
  };

  std::mutex mutex;
  bool stopping = false;
  std::vector<Parked*> parked;  // most recently parked last

  static void run(Job& job) {
    try {
      job.task();
    } catch (...) {
      if (job.on_failure) job.on_failure(describe(std::current_exception()));
    }
  }

  // The body of one blocking thread, starting with its first job.
  static void serve(std::shared_ptr<BlockingPool> pool, Job job) {
    for (;;) {
      run(job);
      job = {};  // the task's captures go now, not when the next job arrives
      Parked self;
      std::unique_lock lock(pool->mutex);
      if (pool->stopping) return;
      pool->parked.push_back(&self);
      self.wake.wait_for(lock, kBlockingKeepAlive, [&] { return self.job || pool->stopping; });
      if (!self.job) {
        // Timed out or stopping: nobody handed a job here, so leave the list.
        std::erase(pool->parked, &self);
        return;
      }
      job = std::move(*self.job);
    }
  }
};

Runtime::Runtime(unsigned workers) : blocking_(std::make_shared<BlockingPool>()) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  workers_.reserve(workers);
  try {
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
  } catch (...) {
    // The workers already started must be joined before the exception leaves.
    stop_workers();
    throw;
  }
}

void Runtime::stop_workers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

Runtime::~Runtime() {
  stop_workers();
  std::lock_guard lock(blocking_->mutex);
  blocking_->stopping = true;
  for (BlockingPool::Parked* parked : blocking_->parked) parked->wake.notify_one();
  blocking_->parked.clear();
}

void Runtime::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void Runtime::work() {
  while (true) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A command body answers through its reply; an escaped exception has no
      // one to go to, and must not take the worker down.
    }
  }
}

void Runtime::spawn_blocking(Task task, std::function<void(std::string)> on_failure) {
  BlockingPool::Job job{std::move(task), std::move(on_failure)};
  {
    std::lock_guard lock(blocking_->mutex);
    if (!blocking_->parked.empty()) {
      // Taking the thread off the list reserves it for this job alone.
      BlockingPool::Parked* parked = blocking_->parked.back();
      blocking_->parked.pop_back();
      parked->job = std::move(job);
      parked->wake.notify_one();
      return;
    }
  }
  // No parked thread: a new one, which starts with this job. The job moves
  // into the thread only once it has started, so a failure can still report.
  auto first = std::make_shared<BlockingPool::Job>(std::move(job));
  try {
    std::thread([pool = blocking_, first] { BlockingPool::serve(pool, std::move(*first)); }).detach();
  } catch (const std::system_error& e) {
    if (first->on_failure) first->on_failure(e.what());
  }
}

std::size_t Runtime::idle_blocking_threads() const {
  std::lock_guard lock(blocking_->mutex);
  return blocking_->parked.size();
}

}  // namespace orvane
