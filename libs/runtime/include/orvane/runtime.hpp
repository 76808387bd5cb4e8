#pragma once
// The async run time: a fixed pool of worker threads for command bodies, and a
// pool of on-demand threads for work that blocks (waiting on a socket, a
// launcher process). Tasks are plain callables; results travel through the
// callbacks the caller hands in.
//
// Workers only compute: anything that may wait on a peer goes to the blocking
// pool (or to a Lane, lane.hpp), so a short call never queues behind a slow one.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <orvane/result.hpp>

namespace orvane {

class Runtime {
 public:
  using Task = std::function<void()>;

  // 0: one per core, at least two. Throws std::system_error when a worker
  // cannot be started.
  explicit Runtime(unsigned workers = 0);
  // Joins the workers. Blocking threads are not waited for (one may sit on a
  // socket for minutes): each holds the pool's state, so a thread still
  // running a job, or parked, outlives the Runtime safely.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a task on the worker pool. Never blocks the caller.
  void spawn(Task task);

  // Runs a task that may block on a thread of the blocking pool: a parked
  // thread taken for this task alone, or a new one, so it starts at once
  // whatever else is running. `on_failure` receives a description when the
  // task cannot be started or throws.
  void spawn_blocking(Task task, std::function<void(std::string)> on_failure = {});

  // Blocking threads parked and free to take a task; for tests and diagnostics.
  std::size_t idle_blocking_threads() const;

 private:
  void work();
  void stop_workers();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;

  struct BlockingPool;
  std::shared_ptr<BlockingPool> blocking_;
};

}  // namespace orvane
