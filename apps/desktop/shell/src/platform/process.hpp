#pragma once
// Process control shared by the window shells: the restart after an update.
#include <string>
#include <variant>
#include <vector>

#include <orvane/result.hpp>

namespace orvane::platform {

// Whether `executable` can be started again (it is there and may be run).
Result<std::monostate> check_restart(const std::string& executable);

// Replaces the running process with a new start of `executable` with the
// given arguments (argv[0] included), keeping the process id and environment.
// Standard output is flushed first and no other descriptor reaches the new
// program. Returns only when the start fails.
Result<std::monostate> restart_process(const std::string& executable, const std::vector<std::string>& argv);

}  // namespace orvane::platform
