/*
 * Keeps the list of page channels that want each shell event, and forwards payloads to them. The
 * page adds and removes entries through `event_service`, while event sources call `emit`; one
 * mutex guards the list and the id counter, since these calls may come from different threads.
 */
#include "main/events.hpp"

#include <algorithm>

namespace orvane::events {
namespace {

bool known(std::string_view event) {
  return std::find(kEventNames.begin(), kEventNames.end(), event) != kEventNames.end();
}

}  // namespace

Result<std::uint64_t> Hub::listen(std::string_view event, std::uint64_t channel) {
  if (!known(event)) return fail("The shell sends no event \"" + std::string(event) + "\".");
  // Zero is what `unsigned_member` below yields for a missing or unusable number, and the bridge
  // numbers its channels from 1.
  if (channel == 0) return fail("event.listen needs the handler's channel.");
  const std::scoped_lock lock(mutex_);
  const std::uint64_t id = next_id_++;
  // Duplicates are kept: listening twice with one channel gives two ids, and each event then
  // arrives twice.
  listeners_.push_back({id, std::string(event), channel});
  return id;
}

void Hub::unlisten(std::uint64_t id) {
  const std::scoped_lock lock(mutex_);
  std::erase_if(listeners_, [id](const Listener& listener) { return listener.id == id; });
}

// `next_id_` is not reset, so an id from the page before cannot remove a listener of the new one.
void Hub::clear() {
  const std::scoped_lock lock(mutex_);
  listeners_.clear();
}

std::size_t Hub::listeners(std::string_view event) const {
  const std::scoped_lock lock(mutex_);
  return static_cast<std::size_t>(std::count_if(listeners_.begin(), listeners_.end(),
                                                [event](const Listener& listener) { return listener.event == event; }));
}

// Channels are copied under the lock and sent to after its release, so a send that leads back into
// the hub cannot deadlock on the mutex. A listener removed in between may still get this message.
// With no listeners the answer is 0, which the close handler takes as nobody to ask.
std::size_t Hub::emit(std::string_view event, const commands::Json& payload, platform::ShellServices& shell) const {
  std::vector<std::uint64_t> channels;
  {
    const std::scoped_lock lock(mutex_);
    for (const Listener& listener : listeners_) {
      if (listener.event == event) channels.push_back(listener.channel);
    }
  }
  for (const std::uint64_t channel : channels) shell.emit(channel, payload);
  return channels.size();
}

// The service holds `hub` by reference, so the hub must outlive it.
services::Service event_service(Hub& hub) {
  return {"event", [&hub](std::string_view operation, const commands::Json& args, platform::ShellServices&,
                          commands::Reply reply) {
            const auto unsigned_member = [&args](const char* key) -> std::uint64_t {
              if (!args.is_object()) return 0;
              const auto it = args.find(key);
              if (it == args.end() || !it->is_number_integer()) return 0;
              // A negative number such as -5 becomes 0 instead of wrapping to a huge id.
              return it->is_number_unsigned() ? it->get<std::uint64_t>()
                                              : static_cast<std::uint64_t>(std::max<std::int64_t>(0, it->get<std::int64_t>()));
            };
            if (operation == "event.listen") {
              const auto event = args.is_object() && args.contains("event") && args["event"].is_string()
                                     ? args["event"].get<std::string>()
                                     : std::string();
              auto id = hub.listen(event, unsigned_member("handler"));
              if (!id) return reply(fail(id.error()));
              return reply(commands::Json(*id));
            }
            if (operation == "event.unlisten") {
              // Ids start at 1, so a missing or malformed id arrives as 0 and removes nothing; the
              // page gets null either way.
              hub.unlisten(unsigned_member("id"));
              return reply(commands::Json(nullptr));
            }
            reply(fail("Command " + std::string(operation) + " not found"));
          }};
}

}  // namespace orvane::events
