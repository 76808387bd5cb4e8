#include "bounded_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::service {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a connection that waits for its next request looks whether the
// server is stopping.
constexpr milliseconds kStopCheck{100};

milliseconds duration_of(time_t sec, time_t usec) {
  return milliseconds(static_cast<std::int64_t>(sec) * 1000 + static_cast<std::int64_t>(usec) / 1000);
}

milliseconds left_until(Clock::time_point until) {
  return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(until - Clock::now()));
}

// Waits until `fd` is ready for `events`, has failed or hung up, or `timeout`
// passes (then false).
bool wait_ready(int fd, short events, milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left_until(until).count()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

template <class Query>
void address_of(int fd, Query query, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (query(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

std::string lower_trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  const auto trimmed = lower_trimmed(text);
  if (trimmed.empty() || trimmed.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : trimmed) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The connection's socket as the HTTP library reads and writes it. Reads are
// buffered (the library reads the head a byte at a time) and counted against
// a budget: once it is spent, the next read fails, so the library stops
// reading whatever the framing it follows.
class BoundedStream final : public httplib::Stream {
 public:
  BoundedStream(int fd, milliseconds read_timeout, milliseconds write_timeout)
      : fd_(fd), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

  // Starts a new budget: the head of a request, then its body.
  void set_budget(std::size_t bytes) {
    used_ = 0;
    budget_ = bytes;
    over_ = false;
  }
  // Whether a read was refused because the budget was spent.
  bool over_budget() const { return over_; }
  std::size_t used() const { return used_; }
  bool has_buffered() const { return begin_ < end_; }

  bool is_readable() const override { return has_buffered() || wait_ready(fd_, POLLIN, read_timeout_); }
  bool is_writable() const override { return wait_ready(fd_, POLLOUT, write_timeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (used_ >= budget_) {
      over_ = true;
      return -1;
    }
    if (!has_buffered()) {
      if (!wait_ready(fd_, POLLIN, read_timeout_)) return -1;
      ssize_t got;
      do {
        got = ::recv(fd_, buffer_, sizeof buffer_, 0);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min({size, end_ - begin_, budget_ - used_});
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    used_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!wait_ready(fd_, POLLOUT, write_timeout_)) return -1;
    ssize_t sent;
    do {
      sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(fd_, ::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(fd_, ::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  milliseconds read_timeout_;
  milliseconds write_timeout_;
  std::size_t budget_ = 0;
  std::size_t used_ = 0;
  bool over_ = false;
  char buffer_[16384];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// What the connection loop learns of one request, shared with the handlers
// that run for it on this thread.
struct RequestState {
  BoundedStream* stream = nullptr;
  bool in_body = false;                 // the head was read; the body budget runs
  int refusal = 0;                      // a status to answer without routing
  bool chunked = false;
  std::optional<std::uint64_t> length;  // the declared Content-Length

  // Whether every byte of this request was read, so the next one may follow
  // on the same connection.
  bool fully_read() const {
    return in_body && refusal == 0 && !stream->over_budget() && !chunked && length && stream->used() == *length;
  }
};

thread_local RequestState* current_request = nullptr;

// Drops what the client still sends, so that closing does not reset the
// connection before it has read the answer.
void linger(int fd, milliseconds most) {
  ::shutdown(fd, SHUT_WR);
  const auto until = Clock::now() + most;
  char sink[16384];
  while (left_until(until).count() > 0 && wait_ready(fd, POLLIN, left_until(until))) {
    const ssize_t got = ::recv(fd, sink, sizeof sink, 0);
    if (got == 0 || (got < 0 && errno != EINTR)) return;
  }
}

void inspect(httplib::Request& req, RequestState& state, std::size_t body_bytes) {
  state.stream->set_budget(body_bytes);
  state.in_body = true;
  if (const auto codings = req.get_header_value_count("Transfer-Encoding"); codings > 0) {
    state.chunked = true;
    if (codings > 1 || lower_trimmed(req.get_header_value("Transfer-Encoding")) != "chunked") state.refusal = 501;
  } else if (const auto lengths = req.get_header_value_count("Content-Length"); lengths > 0) {
    for (std::size_t i = 0; i < lengths; ++i) {
      const auto value = decimal(req.get_header_value("Content-Length", i));
      if (!value || (state.length && *state.length != *value)) {
        state.refusal = 400;
        break;
      }
      state.length = value;
    }
    // Refused before a byte of it is read.
    if (state.refusal == 0 && state.length && *state.length > body_bytes) state.refusal = 413;
  } else {
    // The library would read such a body until the client closes.
    req.set_header("Content-Length", "0");
    state.length = 0;
  }
  const bool has_body = state.chunked || (state.length && *state.length > 0);
  if (has_body && state.refusal == 0 && req.has_header("Content-Encoding") &&
      lower_trimmed(req.get_header_value("Content-Encoding")) != "identity") {
    state.refusal = 415;
  }
}

constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

BoundedServer::BoundedServer(RequestLimits limits) : limits_(limits) {
  set_payload_max_length(limits_.body_bytes);
  Server::set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (current_request && current_request->refusal != 0) {
      res.status = current_request->refusal;
      return HandlerResponse::Handled;
    }
    return pre_routing_ ? pre_routing_(req, res) : HandlerResponse::Unhandled;
  });
  // A client that asks before sending its body hears the refusal instead.
  set_expect_100_continue_handler([](const httplib::Request&, httplib::Response& res) {
    if (!current_request || current_request->refusal == 0) return 100;
    res.status = current_request->refusal;
    return res.status;
  });
  Server::set_error_handler(HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
    // The library reports a body it could not finish reading as 400.
    if (current_request && current_request->stream->over_budget()) {
      res.status = current_request->in_body ? 413 : 431;
    }
    return error_ ? error_(req, res) : HandlerResponse::Unhandled;
  }));
}

BoundedServer& BoundedServer::set_pre_routing_handler(HandlerWithResponse handler) {
  pre_routing_ = std::move(handler);
  return *this;
}

BoundedServer& BoundedServer::set_error_handler(HandlerWithResponse handler) {
  error_ = std::move(handler);
  return *this;
}

bool BoundedServer::stopping() {
  std::lock_guard lock(connections_mu_);
  return stopping_;
}

bool BoundedServer::pause(milliseconds duration) {
  std::unique_lock lock(connections_mu_);
  return !connections_cv_.wait_for(lock, duration, [this] { return stopping_; });
}

void BoundedServer::stop_promptly(milliseconds grace) {
  {
    std::lock_guard lock(connections_mu_);
    stopping_ = true;
  }
  connections_cv_.notify_all();
  stop();
  std::unique_lock lock(connections_mu_);
  // A socket shut for reading reads as closed by its client, which ends
  // every wait for bytes; writing still works. A descriptor leaves the set
  // before it is closed, so none of these can be a reused number.
  for (const int fd : connections_) ::shutdown(fd, SHUT_RD);
  connections_cv_.wait_for(lock, grace, [this] { return connections_.empty(); });
  // Answers still not written (a client that stopped reading) are cut.
  for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  {
    std::lock_guard lock(connections_mu_);
    if (stopping_) {
      ::close(sock);
      return false;
    }
    connections_.insert(sock);
  }
  BoundedStream stream(sock, duration_of(read_timeout_sec_, read_timeout_usec_),
                       duration_of(write_timeout_sec_, write_timeout_usec_));
  const milliseconds keep_alive = duration_of(keep_alive_timeout_sec_, 0);

  // Waits for the first bytes of the next request; false when the client
  // closes, the keep-alive time passes or the server stops.
  auto next_request_arrives = [&] {
    if (stopping()) return false;
    if (stream.has_buffered()) return true;
    const auto until = Clock::now() + keep_alive;
    while (svr_sock_ != INVALID_SOCKET && left_until(until).count() > 0) {
      if (wait_ready(sock, POLLIN, std::min(kStopCheck, left_until(until)))) return true;
    }
    return false;
  };

  bool answered = false;
  bool unread = false;
  for (std::size_t count = keep_alive_max_count_; count > 0 && next_request_arrives(); --count) {
    RequestState state;
    state.stream = &stream;
    stream.set_budget(limits_.head_bytes);
    bool client_closes = false;
    current_request = &state;
    answered = process_request(stream, count == 1, client_closes,
                               [&](httplib::Request& req) { inspect(req, state, limits_.body_bytes); });
    current_request = nullptr;
    if (!answered && stream.over_budget() && !state.in_body) {
      stream.write(kHeadTooLarge.data(), kHeadTooLarge.size());
    }
    if (!answered || client_closes || !state.fully_read()) {
      unread = !state.fully_read();
      break;
    }
  }
  if (unread) linger(sock, limits_.linger);
  ::shutdown(sock, SHUT_RDWR);
  {
    std::lock_guard lock(connections_mu_);
    connections_.erase(sock);
    ::close(sock);
  }
  connections_cv_.notify_all();
  return answered;
}

}  // namespace orvane::service
