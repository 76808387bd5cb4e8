#include "main/router.hpp"

#include <orvane/json.hpp>

#include "main/permissions.hpp"

namespace orvane::router {
namespace {

constexpr const char* kUnreadableCall =
    "The bridge could not read this call: expected {\"name\": text, \"args\": object}.";

// The call as the page sent it, read under the depth limit for outside JSON;
// a text too deep to read is told so, anything else gets the expected shape.
Result<commands::Json> read_call(const std::string& payload) {
  auto call = json::read<commands::Json>(payload);
  if (!call) {
    if (call.error() == json::too_deep_message(json::kMaxDepth)) {
      return fail("The bridge could not read this call: " + call.error() + ".");
    }
    return fail(kUnreadableCall);
  }
  const auto name = call->find("name");
  if (!call->is_object() || name == call->end() || !name->is_string()) return fail(kUnreadableCall);
  return call;
}

}  // namespace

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
    auto call = read_call(message.payload);
    if (!call) return send(fail(call.error()));
    const std::string name = (*call)["name"].get<std::string>();
    // The arguments are moved out of the call, never copied.
    const auto found = call->find("args");
    const commands::Json args = found != call->end() ? std::move(*found) : commands::Json::object();

    switch (permissions::decide(name, {message.window_label, message.origin})) {
      case permissions::Access::NotAllowed:
        return send(fail("Command " + name + " not allowed by ACL"));
      case permissions::Access::Allowed:
        // A command the table keeps to the console, else a shell operation.
        if (commands::dispatch(name, args, send, routes.bodies, runtime, std::move(storage_place))) return;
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
