#include <orvane/lane.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace orvane {
namespace {

// One place: ready to leave the queue once it holds a task or was let go.
struct Entry {
  std::optional<Lane::Task> task;
  bool let_go = false;
  bool ready() const { return task.has_value() || let_go; }
};

}  // namespace

struct Lane::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Entry>> entries;  // in the order the places were taken
  bool busy = false;                           // a job is running outside the lock
  unsigned long long finished = 0;             // places done so far
  bool closed = false;
  bool stopping = false;

  static void serve(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->changed.wait(lock, [&] {
        return state->stopping || (!state->entries.empty() && state->entries.front()->ready());
      });
      if (state->stopping) return;
      std::shared_ptr<Entry> entry = std::move(state->entries.front());
      state->entries.pop_front();
      if (entry->task) {
        Task task = std::move(*entry->task);
        state->busy = true;
        lock.unlock();
        try {
          task();
        } catch (...) {
          // A job answers through its own callbacks; an escaped exception has
          // no one to go to and must not stop the lane.
        }
        task = nullptr;
        lock.lock();
        state->busy = false;
      }
      ++state->finished;
      state->changed.notify_all();
    }
  }
};

struct Lane::Place::Handle {
  std::shared_ptr<State> state;
  std::shared_ptr<Entry> entry;

  ~Handle() {
    std::lock_guard lock(state->mutex);
    if (entry->ready()) return;
    entry->let_go = true;
    state->changed.notify_all();
  }
};

void Lane::Place::submit(Task task) {
  if (!handle_) return;
  State& state = *handle_->state;
  {
    std::lock_guard lock(state.mutex);
    if (handle_->entry->ready()) return;
    handle_->entry->task = std::move(task);
  }
  state.changed.notify_all();
}

Lane::Lane() : state_(std::make_shared<State>()) {
  std::thread(State::serve, state_).detach();
}

Lane::~Lane() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
}

Lane::Place Lane::reserve() {
  auto entry = std::make_shared<Entry>();
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return Place();
    state_->entries.push_back(entry);
  }
  // Made in place: a moved-from copy going out of scope would let the place go.
  return Place(std::shared_ptr<Place::Handle>(new Place::Handle{state_, std::move(entry)}));
}

bool Lane::close_and_drain(std::chrono::milliseconds patience, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  state_->closed = true;
  const auto drained = [&] { return state_->entries.empty() && !state_->busy; };
  while (!drained()) {
    const unsigned long long before = state_->finished;
    const auto until = std::min(deadline, std::chrono::steady_clock::now() + patience);
    if (!state_->changed.wait_until(lock, until, [&] { return drained() || state_->finished != before; })) return false;
  }
  return true;
}

}  // namespace orvane
