#pragma once
// The system's way of opening a URL with the user's default application for
// its scheme (for web links, the default browser). One backend file per
// platform implements `launch_default_handler`.
#include <string>

#include <orvane/result.hpp>

namespace orvane::platform {

// What became of a URL handed to the system.
enum class Handoff {
  Launched,   // a handler took it and was started; it runs on its own
  NoHandler,  // nothing on this system opened it
};

// Hands `url` to the default handler for its scheme and returns as soon as
// the handler has been started, without waiting for it to end: a browser
// started for the URL may run for hours. The started program gets the
// shell's standard input, output and error and no other descriptor. Fails
// with the system's error text when a handler was found but could not be
// started, or when the system's opener could not be run at all.
Result<Handoff> launch_default_handler(const std::string& url);

}  // namespace orvane::platform
