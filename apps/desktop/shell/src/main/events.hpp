#pragma once
// Events the desktop sends the page on its own, not as the answer to a call:
// the window's close button, the network coming and going, the desktop's
// light or dark style. The page listens with `event.listen` {event, handler},
// where `handler` is an event channel of the bridge (main/bridge_script.hpp),
// and stops with `event.unlisten` {id}. The sources (window shell, network
// monitor) call Hub::emit from any thread.
//
// A page that is loaded again opens its channels anew and numbers them from 1,
// so the listeners of the page before are forgotten when a page load starts.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "main/services.hpp"

namespace orvane::events {

// Every event the shell sends.
inline constexpr std::array<std::string_view, 3> kEventNames{
    "close-requested",       // the user asked to close the window; the page decides (process.exit)
    "network-changed",       // {"available": bool}: the desktop's network came or went
    "color-scheme-changed",  // {"dark": bool}: the desktop's preferred style changed
};

class Hub {
 public:
  // Adds a listener of `event` on the page's channel; answers its id.
  Result<std::uint64_t> listen(std::string_view event, std::uint64_t channel);
  void unlisten(std::uint64_t id);
  // Forgets every listener (a page load started).
  void clear();
  // How many listeners `event` has now.
  std::size_t listeners(std::string_view event) const;
  // Sends `payload` to every listener of `event` through `shell`; answers how
  // many channels it went to.
  std::size_t emit(std::string_view event, const commands::Json& payload, platform::ShellServices& shell) const;

 private:
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::uint64_t channel;
  };
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

// The "event" facility: `event.listen` and `event.unlisten`.
services::Service event_service(Hub& hub);

}  // namespace orvane::events
