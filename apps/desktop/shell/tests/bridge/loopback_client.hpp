#pragma once
// A plain TCP client for driving the listeners the way a browser would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "bridge/loopback_socket.hpp"

namespace orvane::bridge::testing {

class Client {
 public:
  // Connects to 127.0.0.1:port; `connected()` tells whether that worked.
  // `send_buffer` fixes the socket's send buffer, as a browser's stays modest
  // where loopback would otherwise let a large request vanish into buffers.
  explicit Client(std::uint16_t port, int send_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (send_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return fd_ >= 0; }

  // Answers whether every byte went out (a reset by the peer stops it).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Closes the sending side only: the peer reads end-of-stream.
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  // Everything the peer writes until it closes, or until `patience` runs out
  // (then `timed_out()` is set).
  std::string read_all(std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    std::string received;
    const auto give_up_at = std::chrono::steady_clock::now() + patience;
    char buffer[8192];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up_at - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out_ = true;
        return received;
      }
      pollfd readable{fd_, POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) return received;
      received.append(buffer, static_cast<std::size_t>(got));
    }
  }

  bool timed_out() const { return timed_out_; }

  // Whether the peer has closed its side by now (or reset the connection),
  // looked at without waiting and without taking any bytes.
  bool peer_closed() const {
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, 0) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_;
  bool timed_out_ = false;
};

// Sends a request the way a browser does: all of it, then reads the answer;
// a request that could not be sent whole loads nothing.
inline std::string browser_round_trip(std::uint16_t port, std::string_view request) {
  Client client(port, 32 * 1024);
  if (!client.connected()) return "<refused>";
  if (!client.send(request)) return "<reset while sending>";
  return client.read_all();
}

// Sends one request and returns the whole response.
inline std::string round_trip(std::uint16_t port, std::string_view request) {
  Client client(port);
  if (!client.connected()) return "<refused>";
  client.send(request);
  return client.read_all();
}

inline std::string get(std::uint16_t port, std::string_view target, std::string_view method = "GET") {
  return round_trip(port, std::string(method) + " " + std::string(target) +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// A port that was free a moment ago.
inline std::uint16_t free_port() {
  auto listener = Listener::bind_loopback(0);
  return listener ? listener->local_port() : 0;
}

inline std::string status_line(std::string_view response) {
  return std::string(response.substr(0, response.find("\r\n")));
}

inline std::string header_value(std::string_view response, std::string_view name) {
  const std::string key = "\r\n" + std::string(name) + ": ";
  const auto at = response.find(key);
  if (at == std::string_view::npos) return "<absent>";
  const auto begin = at + key.size();
  return std::string(response.substr(begin, response.find("\r\n", begin) - begin));
}

inline std::string body(std::string_view response) {
  const auto at = response.find("\r\n\r\n");
  return at == std::string_view::npos ? std::string() : std::string(response.substr(at + 4));
}

}  // namespace orvane::bridge::testing
