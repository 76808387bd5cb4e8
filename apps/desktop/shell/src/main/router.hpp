#pragma once
// Routes one bridge call from the page: the shell's own operations through the
// permission table to their service, the registry's names to the dispatcher,
// anything else to "Command {name} not found". Parsing and routing run on the
// run time, never on the event loop.
#include <vector>

#include <orvane/runtime.hpp>

#include "main/commands.hpp"
#include "main/services.hpp"
#include "platform/window_shell.hpp"

namespace orvane::router {

struct Routes {
  commands::Bodies bodies;
  std::vector<services::Service> services;
};

// The text a page's promise settles with.
std::string reply_text(const Result<commands::Json>& outcome);

// Handles one call; `shell` serves the operations that need the window.
void route(platform::BridgeMessage message, const Routes& routes, Runtime& runtime, platform::ShellServices& shell);

}  // namespace orvane::router
