#pragma once
// The process's one way out. Whatever ends the app (the window closed, the
// process service's exit or restart, a fatal failure) ends it here, on the
// main thread, in this order:
//  1. no more commands are taken, and the storage commands already taken run
//     to their end, so that a session the page saved or cleared just before
//     is not cut off half-way (the credential store's clean-up of duplicate
//     items included). The wait is bounded: it ends when no command has
//     finished for kStoragePatience (the store is presumed stuck, say on an
//     unlock prompt nobody answers) and after kStorageGrace in all;
//  2. the log is written out under its lock and closed;
//  3. for a restart, the new instance takes the process's place (a re-exec of
//     the app's executable with the same arguments), after the writes so that
//     it reads what they stored;
//  4. otherwise the process ends, without running static destructors while
//     the listener, worker and blocking threads still run.
// No other thread ends the process.
#include <chrono>
#include <string>

#include <orvane/lane.hpp>

namespace orvane::quit {

// A store call takes some 10-50 ms; a burst of writes runs one after the
// other, so the patience applies to each and the grace to all.
inline constexpr std::chrono::seconds kStoragePatience{2};
inline constexpr std::chrono::seconds kStorageGrace{10};

struct Ending {
  int status = 0;
  bool restart = false;  // start a new instance before ending
  std::string message;   // written to standard error when not empty
};

// `storage` is the storage lane, or null before it exists. Main thread only.
[[noreturn]] void end_process(Ending ending, Lane* storage);

}  // namespace orvane::quit
