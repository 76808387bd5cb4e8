#include "main/services.hpp"

#include <algorithm>

#include "app/app_config.hpp"

namespace orvane::services {
namespace {

std::string_view facility_of(std::string_view operation) { return operation.substr(0, operation.find('.')); }

std::string text_member(const commands::Json& args, const char* key, std::string fallback = {}) {
  if (args.is_object()) {
    const auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

}  // namespace

Service core_service(update::UpdateClient* updates) {
  return {"", [updates](std::string_view operation, const commands::Json& args, platform::ShellServices& shell,
                        commands::Reply reply) {
            if (operation == "app.version") return reply(commands::Json(config::kVersion));
            if (operation == "app.name") return reply(commands::Json(config::kProductName));
            if (operation == "resources.close") {
              if (updates && args.is_object() && args.contains("rid") && args["rid"].is_number_unsigned()) {
                updates->release(args["rid"].get<std::uint64_t>());
              }
              return reply(commands::Json(nullptr));
            }
            if (facility_of(operation) == "window") {
              return shell.window_query(std::string(config::kMainWindowLabel), std::string(operation),
                                        std::move(reply));
            }
            reply(fail("Command " + std::string(operation) + " not found"));
          }};
}

Service dialog_service() {
  return {"dialog", [](std::string_view, const commands::Json& args, platform::ShellServices& shell,
                       commands::Reply reply) {
            platform::DialogRequest request;
            request.title = text_member(args, "title", std::string(config::kProductName));
            request.message = text_member(args, "message");
            request.kind = text_member(args, "kind", "info");
            if (args.is_object() && args.contains("buttons") && args["buttons"].is_array()) {
              for (const auto& label : args["buttons"]) {
                if (label.is_string()) request.buttons.push_back(label.get<std::string>());
              }
            }
            if (request.buttons.empty()) request.buttons.push_back("OK");
            request.default_button = text_member(args, "defaultButton");
            request.cancel_button = text_member(args, "cancelButton");
            for (const auto* role : {&request.default_button, &request.cancel_button}) {
              if (!role->empty() && std::find(request.buttons.begin(), request.buttons.end(), *role) ==
                                        request.buttons.end()) {
                return reply(fail("The dialog has no button \"" + *role + "\"."));
              }
            }
            shell.message_dialog(std::move(request), std::move(reply));
          }};
}

Service process_service() {
  return {"process", [](std::string_view operation, const commands::Json& args, platform::ShellServices& shell,
                        commands::Reply reply) {
            // A restart answers only when it fails; otherwise the process is replaced.
            if (operation == "process.restart") return shell.restart(std::move(reply));
            const int code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                                 ? args["code"].get<int>()
                                 : 0;
            reply(commands::Json(nullptr));
            shell.exit(code);
          }};
}

bool run(const std::vector<Service>& services, std::string_view operation, const commands::Json& args,
         platform::ShellServices& shell, commands::Reply reply) {
  const std::string_view facility = facility_of(operation);
  const Service* core = nullptr;
  for (const Service& service : services) {
    if (service.facility == facility) {
      service.handler(operation, args, shell, std::move(reply));
      return true;
    }
    if (service.facility.empty()) core = &service;
  }
  if (!core) return false;
  core->handler(operation, args, shell, std::move(reply));
  return true;
}

}  // namespace orvane::services
