// Linux process control: the restart is an execv of the app's executable.
#include <linux/close_range.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/process.hpp"

namespace orvane::platform {

Result<std::monostate> check_restart(const std::string& executable) {
  if (executable.empty()) return fail("the app's executable is not known");
  if (::access(executable.c_str(), X_OK) != 0) return fail(std::strerror(errno));
  return std::monostate{};
}

Result<std::monostate> restart_process(const std::string& executable, const std::vector<std::string>& argv) {
  if (executable.empty()) return fail("the app's executable is not known");
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  if (args.empty()) args.push_back(const_cast<char*>(executable.c_str()));
  args.push_back(nullptr);

  std::fflush(stdout);
  std::fflush(stderr);
  // Listener sockets, the webview's channels and every other descriptor close
  // at the exec; the new start opens its own.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // The new start begins with no signal blocked, as a fresh process does.
  sigset_t none;
  sigemptyset(&none);
  sigset_t previous;
  ::sigprocmask(SIG_SETMASK, &none, &previous);
  ::execv(executable.c_str(), args.data());
  const int error = errno;
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return fail(std::strerror(error));
}

}  // namespace orvane::platform
