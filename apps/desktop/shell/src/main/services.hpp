#pragma once
// The shell's own operations, grouped in services: the core (application,
// window queries, resources), then the registered message dialog, process and
// update services. Which caller may use which is the permission table's call.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/runtime.hpp>

#include "main/commands.hpp"
#include "platform/state_file.hpp"
#include "platform/window_shell.hpp"
#include "update/client.hpp"

namespace orvane::services {

using Handler = std::function<void(std::string_view operation, const commands::Json& args,
                                   platform::ShellServices& shell, commands::Reply reply)>;

struct Service {
  std::string facility;  // operations named "{facility}.{name}"
  Handler handler;
};

// `updates` releases the update handles that `resources.close` names;
// `state` keeps the console's preferences (app.preference_get and
// app.preference_set; without it they fail).
Service core_service(update::UpdateClient* updates = nullptr, platform::StateFile* state = nullptr);

// What the page may ask of the window, checked before it reaches the window
// shell: the value to pass on, or the message text the call fails with.
inline constexpr std::size_t kMaxTitleLength = 200;     // characters
inline constexpr std::size_t kMaxMenuItems = 32;
inline constexpr std::size_t kMaxMenuIdLength = 64;     // characters
inline constexpr std::size_t kMaxMenuLabelLength = 100; // characters
inline constexpr std::size_t kMaxClipboardBytes = 1 << 20;
Result<std::string> window_title_of(const commands::Json& args);
Result<std::string> clipboard_text_of(const commands::Json& args);
Result<platform::MenuRequest> menu_request_of(const commands::Json& args);
Service dialog_service();
Service process_service();
// Check, download and install (update_service.cpp): the client's blocking work
// runs on the run time's blocking pool; download events go to the page
// through the window shell.
Service update_service(update::UpdateClient& client, Runtime& runtime);

// Runs `operation` with the service that owns its facility; false when none does.
bool run(const std::vector<Service>& services, std::string_view operation, const commands::Json& args,
         platform::ShellServices& shell, commands::Reply reply);

}  // namespace orvane::services
