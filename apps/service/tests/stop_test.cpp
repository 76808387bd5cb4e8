// Stopping: SIGTERM and SIGINT end the service promptly whatever its
// connections are doing, and what it stored before stays stored.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "service_process.hpp"

using namespace orvane::service::testing;
using std::chrono::milliseconds;

namespace {

// The longest a stop may take, from the signal to the service's last line
// (what follows it, the return from main, is the sanitizers' leak check in
// their builds). Every case below would hold the service for at least 5 s
// without a prompt stop (a read or write time-out, or a delay of a minute).
constexpr milliseconds kPromptly{1000};

// A client connection left as the case leaves it until the service stops.
class Connection {
 public:
  explicit Connection(const ServiceProcess& svc, int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(svc.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Connection() { close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool send(const std::string& bytes) {
    return connected_ && write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Reads one answer's head (up to its blank line).
  std::string read_head() {
    std::string in;
    char c;
    while (in.find("\r\n\r\n") == std::string::npos && read(fd_, &c, 1) == 1) in += c;
    return in;
  }
  // Reads one answer: its head and the body its Content-Length declares.
  bool read_answer() {
    const std::string head = read_head();
    if (head.empty()) return false;
    const auto length = raw_header(head, "Content-Length");
    std::size_t left = length.empty() ? 0 : std::stoul(length);
    char buffer[4096];
    while (left > 0) {
      const ssize_t got = read(fd_, buffer, std::min(left, sizeof buffer));
      if (got <= 0) return false;
      left -= static_cast<std::size_t>(got);
    }
    return true;
  }
  // Whether the service has sent something within `most`.
  bool wait_readable(milliseconds most) {
    pollfd watched{fd_, POLLIN, 0};
    return poll(&watched, 1, static_cast<int>(most.count())) == 1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string get(const std::string& path, const std::string& token = {}) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  return request + "\r\n";
}

using Held = std::unique_ptr<Connection>;

// One GET /me held by a delay of a minute.
std::string hold_a_request(ServiceProcess& svc, Held& held) {
  auto rule = api(svc, "POST", "/__test/delays", "", R"({"method":"GET","path":"/me","delayMs":60000,"count":1})");
  if (!rule || rule->status != 201) return "the delay was not set";
  held = std::make_unique<Connection>(svc);
  if (!held->send(get("/me"))) return "the held request was not sent";
  // The rule holds one request: once a second one has been answered (or is
  // itself held), one of the two waits in the delay.
  auto probe = svc.client();
  probe.set_read_timeout(2);
  probe.Get("/me");
  return "";
}

struct StopCase {
  const char* name;
  int signal;
  // Leaves the service with something open; answers a failure text or "".
  std::function<std::string(ServiceProcess&, Held&)> open;
};

const StopCase kStopCases[] = {
    {"a request held by a delay", SIGTERM, hold_a_request},
    {"a request held by a delay, SIGINT", SIGINT, hold_a_request},
    {"a second request's head still arriving", SIGTERM,
     [](ServiceProcess& svc, Held& held) -> std::string {
       // The first answer shows that the service serves this connection.
       held = std::make_unique<Connection>(svc);
       if (!held->send(get("/desktop-updates/latest.json")) || !held->read_answer()) return "no first answer";
       return held->send("GET /me HTTP/1.1\r\nHost: 127.0.0.1\r\n") ? "" : "not sent";
     }},
    {"a request body still arriving", SIGINT,
     [](ServiceProcess& svc, Held& held) -> std::string {
       // "100 Continue" comes once the service reads the body.
       held = std::make_unique<Connection>(svc);
       if (!held->send("POST /auth/bridge/exchange HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                       "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n") ||
           held->read_head().find(" 100 ") == std::string::npos)
         return "no 100 Continue";
       return held->send("{\"code\":") ? "" : "not sent";
     }},
    {"a connection idle between requests", SIGTERM,
     [](ServiceProcess& svc, Held& held) -> std::string {
       held = std::make_unique<Connection>(svc);
       if (!held->send(get("/desktop-updates/latest.json"))) return "not sent";
       return held->read_answer() ? "" : "no answer";
     }},
    {"a client that stopped reading large answers", SIGTERM,
     [](ServiceProcess& svc, Held& held) -> std::string {
       const auto token = sign_in(svc);
       connect_password(svc, token);
       auto context = api(svc, "PUT", "/api/class/business-context", token, R"({"businessCode":"DEL04"})");
       if (!context || context->status != 200) return "no business context";
       // Ten lists of 5,000 funds asked for at once and never read: far more
       // than the sockets' buffers hold, so the service comes to wait to write.
       held = std::make_unique<Connection>(svc, 4096);
       std::string requests;
       for (int i = 0; i < 10; ++i) requests += get("/api/class/businesses/DEL04/funds", token);
       if (!held->send(requests) || !held->wait_readable(milliseconds(20000))) return "no answer began";
       std::this_thread::sleep_for(milliseconds(300));
       return "";
     }},
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StopsPromptly : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopsPromptly, WhateverIsOpen) {
  const StopCase& c = GetParam();
  ServiceProcess svc;
  Held held;
  ASSERT_EQ(c.open(svc, held), "") << c.name;
  const auto start = std::chrono::steady_clock::now();
  kill(svc.pid(), c.signal);
  const std::string out = svc.wait_for_output("orvane-service stopped");
  const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_NE(out.find("orvane-service stopped"), std::string::npos) << c.name << "\n" << out;
  EXPECT_LT(took, kPromptly) << c.name;
  EXPECT_EQ(svc.wait_for_exit(), 0) << c.name << "\n" << svc.output();
}

// The case's name as a test name: its words run together, each capitalised.
std::string test_name(const ::testing::TestParamInfo<StopCase>& info) {
  std::string out;
  bool upper = true;
  for (const char* c = info.param.name; *c; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c))) {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    upper = false;
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Stop, StopsPromptly, ::testing::ValuesIn(kStopCases), test_name);

TEST(Stop, WhatWasStoredBeforeTheStopIsKept) {
  ServiceProcess first;
  const std::string path = "/api/class/businesses/ALP01/funds/ALPSF0001";
  {
    const auto token = sign_in(first);
    connect_password(first, token);
    ASSERT_EQ(api(first, "PUT", "/api/class/business-context", token, R"({"businessCode":"ALP01"})")->status, 200);
    auto res = api(first, "PATCH", path, token, R"({"fields":{"Notes":"written before the stop"}})");
    ASSERT_EQ(res->status, 200);
    ASSERT_EQ(api(first, "POST", "/__test/delays", "", R"({"method":"GET","path":"/me","delayMs":60000})")->status,
              201);
  }
  Connection held(first);
  ASSERT_TRUE(held.send(get("/me")));
  ASSERT_EQ(first.terminate(SIGTERM), 0);

  // The same database, started again: the edit is there.
  ServiceProcess second({"--db", first.temp_dir() + "/service.db"});
  const auto token = sign_in(second);
  connect_password(second, token);
  ASSERT_EQ(api(second, "PUT", "/api/class/business-context", token, R"({"businessCode":"ALP01"})")->status, 200);
  auto res = api(second, "GET", path, token);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(parse(res->body)["fund"]["details"]["Notes"], "written before the stop");
}

}  // namespace
