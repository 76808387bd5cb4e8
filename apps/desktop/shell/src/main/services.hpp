#pragma once
// The shell's own operations, grouped in services: the core (application,
// window queries, resources), then the registered message dialog, process and
// update services. Which caller may use which is the permission table's call.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "main/commands.hpp"
#include "platform/window_shell.hpp"

namespace orvane::services {

using Handler = std::function<void(std::string_view operation, const commands::Json& args,
                                   platform::ShellServices& shell, commands::Reply reply)>;

struct Service {
  std::string facility;  // operations named "{facility}.{name}"
  Handler handler;
};

Service core_service();
Service dialog_service();
Service process_service();
Service update_service();

// Runs `operation` with the service that owns its facility; false when none does.
bool run(const std::vector<Service>& services, std::string_view operation, const commands::Json& args,
         platform::ShellServices& shell, commands::Reply reply);

}  // namespace orvane::services
