// Linux and other freedesktop systems: xdg-open hands the URL to the default
// application that the desktop's MIME associations name for its scheme.
#include "platform/browser_launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orvane::platform {

Result<OpenerExit> run_url_opener(const std::string& url) {
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};

  pid_t child = 0;
  // No file actions and no attributes: the child inherits standard input,
  // output and error.
  if (const int error = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ)) {
    return fail(std::strerror(error));
  }
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return fail(std::strerror(errno));

  if (WIFEXITED(status)) return OpenerExit{true, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return OpenerExit{false, WTERMSIG(status)};
  return OpenerExit{false, 0};
}

}  // namespace orvane::platform
