#include <orvane/runtime.hpp>

#include <chrono>
#include <exception>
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

Runtime::Runtime(unsigned workers) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& worker : workers_) worker.join();
  {
    std::lock_guard lock(blocking_mutex_);
    blocking_stopping_ = true;
  }
  blocking_ready_.notify_all();
  // Blocking threads are detached: a task blocked on a socket must not hold up
  // the end of the process.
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
  std::unique_lock lock(blocking_mutex_);
  blocking_queue_.push_back({std::move(task), std::move(on_failure)});
  if (blocking_idle_ > 0) {
    lock.unlock();
    blocking_ready_.notify_one();
    return;
  }
  ++blocking_threads_;
  lock.unlock();
  try {
    std::thread([this] { blocking_work(); }).detach();
  } catch (const std::system_error& e) {
    lock.lock();
    --blocking_threads_;
    Blocking failed = std::move(blocking_queue_.back());
    blocking_queue_.pop_back();
    lock.unlock();
    if (failed.on_failure) failed.on_failure(e.what());
  }
}

void Runtime::blocking_work() {
  std::unique_lock lock(blocking_mutex_);
  while (true) {
    if (blocking_queue_.empty()) {
      ++blocking_idle_;
      const bool woke = blocking_ready_.wait_for(lock, kBlockingKeepAlive,
                                                 [this] { return blocking_stopping_ || !blocking_queue_.empty(); });
      --blocking_idle_;
      if (!woke || blocking_queue_.empty()) {
        --blocking_threads_;
        return;
      }
    }
    Blocking job = std::move(blocking_queue_.front());
    blocking_queue_.pop_front();
    lock.unlock();
    try {
      job.task();
    } catch (...) {
      if (job.on_failure) job.on_failure(describe(std::current_exception()));
    }
    lock.lock();
  }
}

}  // namespace orvane
