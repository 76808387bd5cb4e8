#pragma once
// A first-in-first-out lane: jobs run one at a time, on a thread of the lane's
// own, in the order their places in the lane were taken.
//
// A place can be taken before its job is known. The shell's router takes one
// for each call as it arrives from the page, on the event loop where calls
// arrive in the page's order, and fills it once a worker has parsed the call
// and found a storage command; any other call lets its place go. Later places
// wait for earlier ones, so the store sees the page's order even though calls
// are parsed side by side.
#include <chrono>
#include <functional>
#include <memory>

namespace orvane {

class Lane {
 public:
  using Task = std::function<void()>;
  struct State;

  // A place in the lane. Copies share it; when the last copy goes without a
  // job having been submitted, the place is let go and later jobs stop
  // waiting for it.
  class Place {
   public:
    Place() = default;  // belongs to no lane: a job submitted to it is dropped

    // Fills the place; the task runs once every earlier place has run or been
    // let go. Only the first submission counts.
    void submit(Task task);

   private:
    friend class Lane;
    struct Handle;
    explicit Place(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
    std::shared_ptr<Handle> handle_;
  };

  // Starts the lane's thread; throws std::system_error when it cannot.
  Lane();
  // Stops the lane: the job running finishes on the lane's thread (which
  // holds the lane's state, so nothing is freed under it), waiting jobs are
  // dropped. Close and drain first to keep them.
  ~Lane();
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Takes the next place. Once the lane is closed, the place taken belongs to
  // no lane.
  Place reserve();

  // Takes a place and fills it at once.
  void submit(Task task) { reserve().submit(std::move(task)); }

  // Stops taking places and waits until every place taken before has run or
  // been let go. Gives up when no job has finished for `patience` (the one
  // running is presumed stuck), or at `deadline`. True when nothing is left.
  bool close_and_drain(std::chrono::milliseconds patience, std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane
