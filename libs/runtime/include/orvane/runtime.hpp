#pragma once
// The async run time: a fixed pool of worker threads for command bodies, and a
// pool of on-demand threads for work that blocks (waiting on a socket, a
// launcher process). Tasks are plain callables; results travel through the
// callbacks the caller hands in.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <orvane/result.hpp>

namespace orvane {

class Runtime {
 public:
  using Task = std::function<void()>;

  explicit Runtime(unsigned workers = 0);  // 0: one per core, at least two
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a task on the worker pool. Never blocks the caller.
  void spawn(Task task);

  // Runs a task that may block on a thread of the blocking pool. `on_failure`
  // receives a description when the task cannot be started or throws.
  void spawn_blocking(Task task, std::function<void(std::string)> on_failure = {});

 private:
  void work();
  void blocking_work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;

  struct Blocking {
    Task task;
    std::function<void(std::string)> on_failure;
  };
  std::mutex blocking_mutex_;
  std::condition_variable blocking_ready_;
  std::deque<Blocking> blocking_queue_;
  bool blocking_stopping_ = false;
  unsigned blocking_idle_ = 0;
  unsigned blocking_threads_ = 0;
};

}  // namespace orvane
