#pragma once
// TCP on the loopback interface, as the browser bridge needs it: listeners
// bound to 127.0.0.1, one read and one response per connection. This is the
// only place that speaks to the operating system's socket interface; a port
// to another system changes this pair of files and nothing else.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

  // Writes every byte unless the peer goes away or stops taking data for
  // `patience`; the connection may be non-blocking. Never raises SIGPIPE.
  bool write_all(std::string_view bytes,
                 std::chrono::milliseconds patience = std::chrono::seconds(2));

  void close() { socket_.close(); }

 private:
  friend class Lingering;
  friend struct Readable;
  SocketHandle socket_;
  bool no_wait_;
};

// Connections whose response is written. Closing a socket while bytes of the
// request are still unread makes the system reset the connection, and the
// peer may then lose the response; so, as RFC 9112 (section 9.6) asks of a
// server, the sending side is shut first and what the peer still sends is
// read and dropped until it closes its side or a short time passes. The loop
// that owns the set services it without blocking.
class Lingering {
 public:
  static constexpr std::chrono::milliseconds kPatience{2000};  // per connection
  static constexpr std::size_t kMostConnections = 64;          // beyond, the oldest is closed at once

  Lingering() = default;
  Lingering(Lingering&&) noexcept = default;
  Lingering& operator=(Lingering&&) noexcept = default;

  // Shuts the connection's sending side; the response has gone out.
  void add(Connection connection);
  // Drops what has arrived; closes connections whose peer closed or whose
  // time is up. Never blocks.
  void service();
  // Services until every connection is closed or `most` has passed, then
  // closes the rest.
  void finish(std::chrono::milliseconds most);
  bool empty() const { return entries_.empty(); }

 private:
  friend struct Readable;
  struct Entry {
    Connection connection;
    std::chrono::steady_clock::time_point give_up_at;
  };
  std::vector<Entry> entries_;  // oldest first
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
  friend struct Readable;
  explicit Listener(SocketHandle socket) : socket_(std::move(socket)) {}
  SocketHandle socket_;
  bool nonblocking_ = false;
};

// What became readable during one wait over a listener, the connections
// waiting for their request and a lingering set: a pending connection counts
// for the listener; bytes, the peer's close or an error for a connection.
struct Readable {
  bool listener = false;
  std::vector<bool> connections;  // in the order given

  // Waits at most `timeout` (none: until something is readable), and never
  // past the time the next lingering connection is due to be closed.
  static Readable wait(const Listener* listener, const std::vector<const Connection*>& connections,
                       const Lingering& lingering, std::optional<std::chrono::milliseconds> timeout);
};

}  // namespace orvane::bridge
