#include "main/quit.hpp"

#include <cstdio>
#include <cstdlib>

#include <orvane/log.hpp>

#include "platform/window_shell.hpp"

namespace orvane::quit {

void end_process(Ending ending, Lane* storage) {
  if (storage) storage->close_and_drain(kStoragePatience, std::chrono::steady_clock::now() + kStorageGrace);
  log::finish();
  if (ending.restart) {
    // The new instance takes this process's place; this returns only if it could not.
    const auto started = platform::start_new_instance();
    ending.status = 1;
    ending.message = "could not start the new instance: " + started.error();
  }
  if (!ending.message.empty()) std::fprintf(stderr, "%s\n", ending.message.c_str());
  std::fflush(stderr);
  std::_Exit(ending.status);
}

}  // namespace orvane::quit
