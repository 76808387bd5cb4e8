#pragma once
// The system's URL opener: the program that hands a URL to the user's default
// application for its scheme (for web links, the default browser). One backend
// file per platform implements `run_url_opener`.
#include <string>

#include <orvane/result.hpp>

namespace orvane::platform {

// How the opener ended.
struct OpenerExit {
  bool exited_normally = false;  // false: ended by a signal
  int status = 0;                // exit status, or the signal's number
};

// Runs the opener, found through the executable search path, with `url` as its
// one and only argument and the shell's standard input, output and error, and
// waits for it to end. Fails with the system's error text when it cannot be
// started or waited for.
Result<OpenerExit> run_url_opener(const std::string& url);

}  // namespace orvane::platform
