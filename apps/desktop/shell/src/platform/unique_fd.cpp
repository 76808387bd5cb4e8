/*
 * Closes the held descriptor before storing its replacement.
 */
#include "platform/unique_fd.hpp"

#include <unistd.h>

namespace orvane::platform {

void UniqueFd::reset(int fd) {
  // Negative means none held.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace orvane::platform
