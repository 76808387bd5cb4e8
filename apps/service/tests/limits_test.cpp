// Request limits: the body limit holds however the body is framed, and the
// head, the codings and the lengths are checked before a body is read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>

#include "service_process.hpp"

using namespace orvane::service::testing;

namespace {

// The tests take this as the largest body still accepted: 2,097,152 declared bytes are read,
// 2,097,153 are refused.
constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;

int connect_to(const ServiceProcess& svc) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(svc.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Pumped {
  std::string answer;       // everything the service wrote before it closed
  std::uint64_t sent = 0;   // body bytes sent before the answer began
};

// Sends `head`, then a chunked body of up to `total` bytes in 64 KiB chunks,
// the way a client that watches for an early answer does: it stops sending
// as soon as the service answers.
Pumped pump_chunked(const ServiceProcess& svc, const std::string& head, std::uint64_t total) {
  Pumped out;
  const int fd = connect_to(svc);
  // A failed connection returns the defaults, and the empty answer then fails the caller's status
  // check.
  if (fd < 0) return out;
  // One chunk is 65,545 bytes on the wire: a 7-byte size line (0x10000 = 65,536), the data and a
  // 2-byte ending. `sent` counts this framing too.
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  std::string pending = head;
  std::uint64_t queued = 0;
  char buffer[4096];
  for (;;) {
    pollfd watched{fd, POLLIN | POLLOUT, 0};
    if (::poll(&watched, 1, 10000) <= 0) break;  // neither reading nor answering
    // Checked before writing, so nothing more goes out once an answer or a hang-up is seen. The
    // recv loop below still collects what the service wrote.
    if (watched.revents & (POLLIN | POLLHUP | POLLERR)) break;
    // The next chunk is loaded once the last has gone out in full, which keeps the framing intact
    // across partial sends.
    if (pending.empty()) {
      if (queued >= total) {
        pending = "0\r\n\r\n";
      } else {
        pending = chunk;
        queued += 0x10000;
      }
    }
    // Without MSG_DONTWAIT a chunk larger than the free buffer space would block here and the
    // early answer would go unseen. MSG_NOSIGNAL turns a write to a closed connection into an
    // error instead of a SIGPIPE that ends the test program.
    const ssize_t sent = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN) break;
    if (sent > 0) {
      pending.erase(0, static_cast<std::size_t>(sent));
      out.sent += static_cast<std::uint64_t>(sent);
    }
  }
  // The counter includes the head, so its size comes off here. The min keeps the unsigned value
  // from wrapping: with 100 bytes of a 200-byte head sent, the result is 0.
  out.sent -= std::min<std::uint64_t>(out.sent, head.size());
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    out.answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return out;
}

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// Answers "" when the head has no end, when the body is not a JSON object and when it has no
// "error" member.
std::string error_text(const std::string& response) {
  const auto body = response.find("\r\n\r\n");
  const auto parsed = body == std::string::npos ? json() : parse(response.substr(body + 4));
  return parsed.is_object() ? parsed.value("error", "") : std::string();
}

}  // namespace

// Judges the refusal by the answer, the bytes the sockets took, the growth in peak memory and the
// fund, which must read the same afterwards. One request carries a token and the other none, so
// both kinds of caller are covered.
TEST(BodyLimit, ChunkedBodiesOverTheLimitAreRefusedBeforeTheyAreRead) {
  ServiceProcess svc;
  const auto token = sign_in(svc);
  connect_password(svc, token);
  ASSERT_EQ(api(svc, "PUT", "/api/class/business-context", token, R"({"businessCode":"ALP01"})")->status, 200);
  const std::string fund = "/api/class/businesses/ALP01/funds/ALPSF0001";
  const auto fund_before = api(svc, "GET", fund, token)->body;
  const std::uint64_t total = 300ull * 1024 * 1024;
  // Sampled after the setup calls, so their memory is not charged to the uploads.
  const std::size_t peak_before = svc.peak_memory_kib();

  struct Case {
    const char* name;
    std::string head;
  } cases[] = {
      {"fund PATCH", "PATCH " + fund + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                         "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"code exchange, signed out",
       "POST /auth/bridge/exchange HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: chunked\r\n\r\n"},
  };
  for (const auto& c : cases) {
    const auto pumped = pump_chunked(svc, c.head, total);
    EXPECT_EQ(status_line(pumped.answer), "HTTP/1.1 413 Payload Too Large") << c.name;
    EXPECT_EQ(error_text(pumped.answer), "Request body is too large.") << c.name;
    // The service stopped taking the body at the limit; what was sent beyond
    // it sat in the sockets' buffers.
    EXPECT_GE(pumped.sent, kBodyLimit) << c.name;
    // The ceiling leaves room for socket buffers but lies far below the 300 MiB on offer, so a
    // service that drained the whole body would fail here.
    EXPECT_LT(pumped.sent, 64ull * 1024 * 1024) << c.name;
  }
  const std::size_t peak_after = svc.peak_memory_kib();
  std::cout << "peak RSS " << peak_before << " KiB before, " << peak_after << " KiB after 2 x 300 MiB chunked\n";
  // 32 MiB is about a tenth of one body, so holding a whole body in memory, even briefly, would
  // show in the peak.
  EXPECT_LT(peak_after - peak_before, 32u * 1024) << "KiB more at the peak";
  EXPECT_EQ(api(svc, "GET", fund, token)->body, fund_before);
}

TEST(BodyLimit, HeadCodingsAndLengthsAreCheckedBeforeTheBody) {
  ServiceProcess svc;
  // raw_exchange reads until the connection ends, so the request asks the service to close it
  // after answering.
  const std::string post = "POST /auth/bridge/exchange HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  std::string many_fields;
  // A field takes at most 1,014 bytes, yet the 70 together come to 70,970: the head is large while
  // its single lines stay modest.
  for (int i = 0; i < 70; ++i) many_fields += "X-Field-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  const std::string verifier_body = R"({"code":"unknown","code_verifier":"x"})";
  char hex[16];
  // A chunk size is written in hexadecimal: the 38 bytes of this body become "26".
  std::snprintf(hex, sizeof hex, "%zx", verifier_body.size());

  // The error text tells how far a request got. A body of spaces at the limit fails as JSON, not
  // as too large, and the unknown code is reported once the chunked body has been decoded. The
  // first case sends one byte of its declared body, so its answer has to come from the head.
  struct Case {
    const char* name;
    std::string request;
    std::string status;
    std::string error;
  } cases[] = {
      {"declared length over the limit",
       post + "Content-Length: " + std::to_string(kBodyLimit + 1) + "\r\n\r\n{", "413 Payload Too Large",
       "Request body is too large."},
      {"declared length at the limit is read", post + "Content-Length: " + std::to_string(kBodyLimit) + "\r\n\r\n" +
                                                   std::string(kBodyLimit, ' '),
       "400 Bad Request", "Request body must be a JSON object."},
      {"chunked body under the limit is read",
       post + "Transfer-Encoding: chunked\r\n\r\n" + hex + "\r\n" + verifier_body + "\r\n0\r\n\r\n",
       "400 Bad Request", "Sign-in code was invalid or expired."},
      {"no length: no body, answered at once", post + "\r\n", "400 Bad Request",
       "Request body must be a JSON object."},
      {"declared length over the limit, asking first",
       post + "Content-Length: " + std::to_string(kBodyLimit + 1) + "\r\nExpect: 100-continue\r\n\r\n",
       "413 Payload Too Large", "Request body is too large."},
      {"compressed body", post + "Content-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}",
       "415 Unsupported Media Type", "Request bodies are accepted without a content coding only."},
      {"transfer coding other than chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       "501 Not Implemented", "Only chunked transfer coding is supported."},
      {"two Transfer-Encoding fields",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "501 Not Implemented",
       "Only chunked transfer coding is supported."},
      {"conflicting lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", "400 Bad Request",
       "Bad request"},
      {"length not a number", post + "Content-Length: 2x\r\n\r\n{}", "400 Bad Request", "Bad request"},
      {"header fields over the limit", post + many_fields + "Content-Length: 2\r\n\r\n{}",
       "431 Request Header Fields Too Large", "Request header fields are too large."},
      {"request line over the limit", "GET /" + std::string(70000, 'a'), "431 Request Header Fields Too Large", ""},
  };
  for (const auto& c : cases) {
    const auto response = raw_exchange(svc, c.request);
    EXPECT_EQ(status_line(response), "HTTP/1.1 " + c.status) << c.name;
    EXPECT_EQ(error_text(response), c.error) << c.name;
  }
  // Still serving.
  EXPECT_EQ(svc.client().Get("/me")->status, 401);
}
