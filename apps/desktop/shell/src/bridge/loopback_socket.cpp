#include "bridge/loopback_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvane::bridge {
namespace {

constexpr int kBacklog = 128;

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

// MSG_DONTWAIT makes a single call non-blocking, whatever mode the descriptor is in.
int wait_flag(bool no_wait) { return no_wait ? MSG_DONTWAIT : 0; }

std::string system_error_text(int code) { return std::strerror(code); }

using Clock = std::chrono::steady_clock;

// Reads and drops what has arrived, without waiting; true once the peer has
// closed its side or the connection failed. A peer that sends without pause
// is left for the next round after `most` bytes.
bool drained_to_end(int fd, std::size_t most = 1 << 20) {
  char sink[16384];
  for (std::size_t dropped = 0; dropped < most;) {
    const ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (got > 0) {
      dropped += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // Only "would block" means the peer is still there. A result of 0 is its orderly close, and
    // any other error counts as the end too.
    return !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
  return false;
}

bool make_nonblocking(int fd) {
  // The current flags are read first so that setting O_NONBLOCK keeps the others.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Every descriptor is close-on-exec from the moment it exists: a program the
// app starts (a browser above all) must never inherit a listener and keep its
// port bound after the app has quit.
int open_stream_socket() {
#ifdef SOCK_CLOEXEC
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

int accept_connection(int listener) {
#ifdef SOCK_CLOEXEC
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

void suppress_sigpipe([[maybe_unused]] int fd) {
#ifdef SO_NOSIGPIPE
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

}  // namespace

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
  // Without this test, self-assignment would close the very descriptor it is meant to keep.
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

// Hands the descriptor to the caller, who must close it; this handle then holds -1 and its
// destructor does nothing.
int SocketHandle::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void SocketHandle::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Result<std::string> Connection::read_once(std::size_t max_bytes) {
  std::string buffer(max_bytes, '\0');
  ssize_t got;
  do {
    got = ::recv(socket_.get(), buffer.data(), buffer.size(), wait_flag(no_wait_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(system_error_text(errno));
  // A result of 0, the peer's close, leaves an empty string, which is a success and not a failure.
  buffer.resize(static_cast<std::size_t>(got));
  return buffer;
}

bool Connection::write_all(std::string_view bytes, std::chrono::milliseconds patience) {
  // Set once for the whole call, so partial progress does not extend it. It is looked at only when
  // the socket takes no more data.
  const auto give_up_at = std::chrono::steady_clock::now() + patience;
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), kSendFlags | wait_flag(no_wait_));
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up_at - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd waiting{socket_.get(), POLLOUT, 0};
      // A timeout or an interrupted poll is no failure yet: the loop tries to send again and works
      // out the remaining time anew.
      if (::poll(&waiting, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

void Lingering::add(Connection connection) {
  ::shutdown(connection.socket_.get(), SHUT_WR);
  // Making room before inserting keeps the set at 64 or fewer; a 65th connection closes the one at
  // the front, which is the oldest.
  if (entries_.size() >= kMostConnections) entries_.erase(entries_.begin());
  entries_.push_back({std::move(connection), Clock::now() + kPatience});
}

void Lingering::service() {
  const auto now = Clock::now();
  std::erase_if(entries_, [now](Entry& entry) {
    // Draining comes first even for an overdue entry, so bytes that have already arrived are read
    // before the close and are less likely to cause a reset. Erasing the entry closes its socket.
    return drained_to_end(entry.connection.socket_.get()) || entry.give_up_at <= now;
  });
}

void Lingering::finish(std::chrono::milliseconds most) {
  const auto until = Clock::now() + most;
  // The first service runs before any waiting, so peers that have already closed cost no time, and
  // it runs even when `most` is zero.
  for (service(); !entries_.empty() && Clock::now() < until; service()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // Time may run out between the loop test and here. The clamp matters because poll takes a
    // negative timeout as no limit.
    Readable::wait(nullptr, {}, *this, std::max(left, std::chrono::milliseconds(0)));
  }
  entries_.clear();
}

Readable Readable::wait(const Listener* listener, const std::vector<const Connection*>& connections,
                        const Lingering& lingering, std::optional<std::chrono::milliseconds> timeout) {
  // The order is fixed: slot 0 for the listener, then the connections, then the lingering entries.
  // The results below are read by that position. Lingering entries only wake the poll; the owner
  // of the set must call service() to act on them.
  std::vector<pollfd> watched;
  watched.push_back({listener ? listener->socket_.get() : -1, POLLIN, 0});  // poll skips a negative descriptor
  for (const Connection* connection : connections) watched.push_back({connection->socket_.get(), POLLIN, 0});
  for (const auto& entry : lingering.entries_) {
    watched.push_back({entry.connection.socket_.get(), POLLIN, 0});
    // Rounded up so that the poll does not return just before the entry is due: 0.4 ms left
    // becomes 1 ms, not 0. With no timeout given, the earliest due time becomes the limit.
    const auto due = std::chrono::ceil<std::chrono::milliseconds>(entry.give_up_at - Clock::now());
    timeout = std::max(std::chrono::milliseconds(0), timeout ? std::min(*timeout, due) : due);
  }
  const int waited = ::poll(watched.data(), watched.size(), timeout ? static_cast<int>(timeout->count()) : -1);
  Readable out;
  out.connections.assign(connections.size(), false);
  // A timeout and a failed or interrupted poll look the same to the caller: nothing readable.
  if (waited <= 0) return out;
  // Any event counts, including errors and hang-ups, which poll reports unasked, so the caller's
  // next call on the socket meets them.
  out.listener = watched[0].revents != 0;
  for (std::size_t i = 0; i < connections.size(); ++i) out.connections[i] = watched[i + 1].revents != 0;
  return out;
}

Result<Listener> Listener::bind_loopback(std::uint16_t port) {
  SocketHandle socket(open_stream_socket());
  if (!socket.valid()) return fail(system_error_text(errno));
  int on = 1;
  // Lets the port be bound again while connections from an earlier listener are still in
  // TIME_WAIT.
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return fail(system_error_text(errno));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), kBacklog) != 0) {
    // The text is made from errno before the socket's destructor runs, whose close could overwrite
    // it.
    return fail(system_error_text(errno));
  }
  return Listener(std::move(socket));
}

Result<std::monostate> Listener::set_nonblocking() {
  if (!make_nonblocking(socket_.get())) return fail(system_error_text(errno));
  // Recorded only once the mode has taken effect; accept() passes it on to each new connection.
  nonblocking_ = true;
  return std::monostate{};
}

AcceptOutcome Listener::accept() {
  int fd;
  do {
    fd = accept_connection(socket_.get());
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return NothingPending{};
    return system_error_text(errno);
  }
  // Ownership is taken at once, so every later way out of this function closes the descriptor or
  // hands it on.
  SocketHandle accepted(fd);
  suppress_sigpipe(fd);
  // Should the mode not take, the per-call no-wait flag still keeps every
  // read and write from blocking.
  if (nonblocking_) make_nonblocking(fd);
  return Connection(std::move(accepted), nonblocking_);
}

std::uint16_t Listener::local_port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // 0 stands for failure here, since a bound TCP socket has a port other than 0.
  if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace orvane::bridge
