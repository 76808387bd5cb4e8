#pragma once
// TCP on the loopback interface, as the browser bridge needs it: listeners
// bound to 127.0.0.1, one read and one response per connection. This is the
// only place that speaks to the operating system's socket interface; a port
// to another system changes this pair of files and nothing else.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <orvane/result.hpp>

namespace orvane::bridge {

// An owned socket descriptor, closed when its owner goes away. Move-only, so
// exactly one thread owns it at any time.
class SocketHandle {
 public:
  SocketHandle() = default;
  explicit SocketHandle(int fd) : fd_(fd) {}
  SocketHandle(SocketHandle&& other) noexcept : fd_(other.release()) {}
  SocketHandle& operator=(SocketHandle&& other) noexcept;
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  ~SocketHandle() { close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void close();

 private:
  int fd_ = -1;
};

// One accepted connection.
class Connection {
 public:
  // `no_wait`: reads and writes never block, whatever the socket's mode.
  Connection(SocketHandle socket, bool no_wait) : socket_(std::move(socket)), no_wait_(no_wait) {}

  // One read of at most `max_bytes`. An empty text means the peer closed its
  // side without sending anything; a failure carries the system's error text
  // (for a non-blocking connection with nothing to read yet, that of EAGAIN).
  Result<std::string> read_once(std::size_t max_bytes);

  // Bounds how long a blocking read waits for the first bytes.
  Result<std::monostate> set_read_timeout(std::chrono::milliseconds timeout);

  // Writes every byte unless the peer goes away or stops taking data for
  // `patience`; the connection may be non-blocking. Never raises SIGPIPE.
  bool write_all(std::string_view bytes,
                 std::chrono::milliseconds patience = std::chrono::seconds(2));

  void close() { socket_.close(); }

 private:
  SocketHandle socket_;
  bool no_wait_;
};

struct NothingPending {};

// What one accept gives: a connection, nothing waiting (non-blocking listener
// only), or the system's error text.
using AcceptOutcome = std::variant<Connection, NothingPending, std::string>;

// A TCP listener on 127.0.0.1, with address reuse and a backlog of 128.
class Listener {
 public:
  // Port 0 lets the system choose; `local_port()` tells which.
  static Result<Listener> bind_loopback(std::uint16_t port);

  Result<std::monostate> set_nonblocking();

  // Connections accepted from a non-blocking listener are made non-blocking
  // too: not every system lets them inherit the mode, and a peer that sends
  // nothing must never hold up whoever polls this listener.
  AcceptOutcome accept();

  std::uint16_t local_port() const;
  void close() { socket_.close(); }
  bool is_open() const { return socket_.valid(); }

 private:
  explicit Listener(SocketHandle socket) : socket_(std::move(socket)) {}
  SocketHandle socket_;
  bool nonblocking_ = false;
};

}  // namespace orvane::bridge
