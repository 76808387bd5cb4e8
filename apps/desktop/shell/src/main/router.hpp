#pragma once
// Routes one bridge call from the page: the shell's own operations through the
// permission table to their service, the registry's names to the dispatcher
// (those the table keeps to the console only after it allowed the caller),
// anything else to "Command {name} not found". Parsing and routing run on the
// run time, never on the event loop.
#include <vector>

#include <orvane/lane.hpp>
#include <orvane/runtime.hpp>

#include "main/commands.hpp"
#include "main/services.hpp"
#include "platform/window_shell.hpp"

namespace orvane::router {

struct Routes {
  commands::Bodies bodies;
  std::vector<services::Service> services;
  // The storage commands, one at a time in the page's order. Its thread
  // starts with the Routes (std::system_error when it cannot).
  Lane storage;
};

// The text a page's promise settles with.
std::string reply_text(const Result<commands::Json>& outcome);

// Handles one call; `shell` serves the operations that need the window. Call it
// on the event loop, in the order the calls arrive: that order is the storage
// lane's.
void route(platform::BridgeMessage message, Routes& routes, Runtime& runtime, platform::ShellServices& shell);

}  // namespace orvane::router
