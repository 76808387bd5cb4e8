#include "main/router.hpp"

#include "main/permissions.hpp"

namespace orvane::router {

std::string reply_text(const Result<commands::Json>& outcome) {
  const commands::Json reply = outcome ? commands::Json{{"ok", true}, {"value", *outcome}}
                                       : commands::Json{{"ok", false}, {"error", outcome.error()}};
  return reply.dump(-1, ' ', false, commands::Json::error_handler_t::replace);
}

void route(platform::BridgeMessage message, Routes& routes, Runtime& runtime, platform::ShellServices& shell) {
  // Every call takes a place in the storage lane as it arrives; the worker
  // that parses it fills the place for a storage command and lets it go
  // otherwise (also when the call is refused or cannot be read).
  Lane::Place storage_place = routes.storage.reserve();
  runtime.spawn([message = std::move(message), storage_place, &routes, &runtime, &shell]() mutable {
    auto send = [reply = message.reply](Result<commands::Json> outcome) { reply(reply_text(outcome)); };
    const commands::Json call = commands::Json::parse(message.payload, nullptr, false);
    if (call.is_discarded() || !call.is_object() || !call.contains("name") || !call["name"].is_string()) {
      return send(fail("The bridge could not read this call: expected {\"name\": text, \"args\": object}."));
    }
    const std::string name = call["name"].get<std::string>();
    const commands::Json args = call.contains("args") ? call["args"] : commands::Json::object();

    switch (permissions::decide(name, {message.window_label, message.origin})) {
      case permissions::Access::NotAllowed:
        return send(fail("Command " + name + " not allowed by ACL"));
      case permissions::Access::Allowed:
        services::run(routes.services, name, args, shell, send);
        return;
      case permissions::Access::Unknown:
        break;
    }
    if (!commands::dispatch(name, args, send, routes.bodies, runtime, std::move(storage_place))) {
      send(fail("Command " + name + " not found"));
    }
  });
}

}  // namespace orvane::router
