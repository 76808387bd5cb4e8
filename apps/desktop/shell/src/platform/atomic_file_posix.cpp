// POSIX: a temporary file beside the target, created exclusively, written,
// flushed with fsync, then renamed over the target (rename replaces a name in
// one step), and the folder flushed so that the rename itself is on the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <system_error>

#include "platform/atomic_file.hpp"

namespace orvane::platform {
namespace {

std::unexpected<std::string> system_error(int error) {
  return fail(std::system_category().message(error));
}

// A descriptor closed when it goes out of scope (unless released).
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// ".orvane-save-" and twelve random hexadecimal digits: short, so that a
// target name of the longest length a folder takes still leaves room.
std::string temporary_name() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr char kDigits[] = "0123456789abcdef";
  std::string name = ".orvane-save-";
  std::uint64_t bits = random();
  for (int i = 0; i < 12; ++i, bits >>= 4) name += kDigits[bits & 0xf];
  return name;
}

}  // namespace

Result<std::monostate> write_file_atomically(const std::string& given, std::string_view contents) {
  // A link is followed to the file it names, so the link stays a link.
  std::string path = given;
  struct stat link;
  if (::lstat(given.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char* real = ::realpath(given.c_str(), nullptr);
    if (!real) return system_error(errno);
    path = real;
    std::free(real);
  }
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return system_error(EISDIR);

  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.fd < 0) return system_error(errno);
  struct stat existing;
  const bool replaces = ::fstatat(directory.fd, name.c_str(), &existing, 0) == 0;
  if (replaces && S_ISDIR(existing.st_mode)) return system_error(EISDIR);

  std::string temporary;
  Descriptor out;
  for (int attempt = 0; out.fd < 0; ++attempt) {
    temporary = temporary_name();
    out.fd = ::openat(directory.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out.fd < 0 && (errno != EEXIST || attempt == 100)) return system_error(errno);
  }
  // From here on a failure removes the temporary file.
  const auto discard = [&](int error) {
    ::close(out.fd);
    out.fd = -1;
    ::unlinkat(directory.fd, temporary.c_str(), 0);
    return system_error(error);
  };
  if (replaces && ::fchmod(out.fd, existing.st_mode & 07777) != 0) return discard(errno);
  for (std::size_t written = 0; written < contents.size();) {
    const ssize_t n = ::write(out.fd, contents.data() + written, std::min<std::size_t>(contents.size() - written, 1 << 20));
    if (n < 0) {
      if (errno == EINTR) continue;
      return discard(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(out.fd) != 0) return discard(errno);
  const int closed = ::close(out.fd);
  out.fd = -1;
  if (closed != 0) {
    const int error = errno;
    ::unlinkat(directory.fd, temporary.c_str(), 0);
    return system_error(error);
  }
  if (::renameat(directory.fd, temporary.c_str(), directory.fd, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(directory.fd, temporary.c_str(), 0);
    return system_error(error);
  }
  // The new name is in place; flushing the folder makes it survive a power
  // cut. Its failure changes nothing the user could act on.
  ::fsync(directory.fd);
  return std::monostate{};
}

}  // namespace orvane::platform
