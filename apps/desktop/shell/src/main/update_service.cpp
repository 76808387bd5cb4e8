// The update service: the console's operations on the update client.
//
//   updater.check                  {timeout?, headers?}                      → update record or null
//   updater.download_and_install   {rid, onEvent?, timeout?, headers?}       → null once installed
//   updater.download, updater.install (the two halves, same arguments)
//
// `onEvent` is a channel number of the page's bridge (bridge_script.hpp);
// `headers` an object of names and texts, or an array of [name, text] pairs.
#include "main/services.hpp"

namespace orvane::services {
namespace {

using commands::Json;

std::string invalid(std::string_view key, std::string_view operation, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(operation) + "`: " +
         std::string(reason);
}

// A member that is absent or null keeps the option's default, as do arguments that are not an
// object; the first bad member fails the whole call.
Result<update::RequestOptions> decode_options(const Json& args, std::string_view operation) {
  update::RequestOptions options;
  if (!args.is_object()) return options;
  if (const auto it = args.find("timeout"); it != args.end() && !it->is_null()) {
    // Whole numbers from 0 up pass; -5 and 1.5 are refused.
    if (!it->is_number_unsigned()) return fail(invalid("timeout", operation, "expected milliseconds"));
    options.timeout = std::chrono::milliseconds(it->get<std::uint64_t>());
  }
  if (const auto it = args.find("headers"); it != args.end() && !it->is_null()) {
    update::Headers headers;
    // {"A": "b"} and [["A", "b"]] give the same header. The array form can also repeat a name, and
    // its pairs are added in the order written.
    if (it->is_object()) {
      for (const auto& [name, value] : it->items()) {
        if (!value.is_string()) return fail(invalid("headers", operation, "header values must be texts"));
        headers.emplace_back(name, value.get<std::string>());
      }
    } else if (it->is_array()) {
      for (const auto& pair : *it) {
        // The size is tested before the subscripts, which must not go past the end of a const
        // array.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
          return fail(invalid("headers", operation, "expected [name, value] pairs of texts"));
        }
        headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    } else {
      return fail(invalid("headers", operation, "expected an object or a list of pairs"));
    }
    options.headers = std::move(headers);
  }
  return options;
}

// Unlike the options, a null here is an error: it counts as present and then fails the number
// test. Whether the number names a live handle is left to the client.
Result<std::uint64_t> decode_rid(const Json& args, std::string_view operation) {
  if (!args.is_object() || !args.contains("rid")) {
    return fail(invalid("rid", operation, "command " + std::string(operation) + " missing required key rid"));
  }
  if (!args["rid"].is_number_unsigned()) return fail(invalid("rid", operation, "expected an update handle number"));
  return args["rid"].get<std::uint64_t>();
}

// Success carries no value of its own, so the page's promise settles with null.
Result<Json> as_null(const Result<std::monostate>& outcome) {
  if (!outcome) return fail(outcome.error());
  return Json(nullptr);
}

}  // namespace

// The client and the run time are held by reference and must outlive the service and the work it
// has started; so must the shell, which a download's event sink refers to. The handler itself only
// checks arguments and queues the work.
Service update_service(update::UpdateClient& client, Runtime& runtime) {
  return {"updater", [&client, &runtime](std::string_view operation_view, const Json& args,
                                         platform::ShellServices& shell, commands::Reply reply) {
            const std::string operation(operation_view);
            // Decoded for every operation, so a bad timeout also fails updater.install, which
            // passes no options on.
            auto options = decode_options(args, operation);
            if (!options) return reply(fail(options.error()));
            // Runs `work` on the blocking pool; its outcome is the reply.
            auto run = [&runtime, reply](std::function<Result<Json>()> work) {
              runtime.spawn_blocking([work = std::move(work), reply] { reply(work()); },
                                     [reply](std::string failure) { reply(fail(std::move(failure))); });
            };
            if (operation == "updater.check") {
              return run([&client, options = *options] { return client.check(options); });
            }
            auto rid = decode_rid(args, operation);
            if (!rid) return reply(fail(rid.error()));
            // Without a channel number, events go to a sink that drops them, so the client gets a
            // callable one in either case. decode_rid has already made sure that `args` is an
            // object.
            update::EventSink events = [](const Json&) {};
            if (args.contains("onEvent") && args["onEvent"].is_number_unsigned()) {
              events = [&shell, channel = args["onEvent"].get<std::uint64_t>()](const Json& event) {
                shell.emit(channel, event);
              };
            }
            if (operation == "updater.download_and_install") {
              return run([&client, rid = *rid, options = *options, events] {
                return as_null(client.download_and_install(rid, options, events));
              });
            }
            if (operation == "updater.download") {
              return run([&client, rid = *rid, options = *options, events] {
                return as_null(client.download(rid, options, events));
              });
            }
            if (operation == "updater.install") {
              return run([&client, rid = *rid] { return as_null(client.install(rid)); });
            }
            reply(fail("Command " + operation + " not found"));
          }};
}

}  // namespace orvane::services
