#include "service_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>

namespace orvane::service::testing {

namespace {

// The database the service.seeded_database test seeded for this test run (the
// demo data and the test records, the built-in Class passwords), when there is
// one seeded after the service binary was built.
std::optional<std::filesystem::path> seeded_database() {
  std::error_code ec;
  const std::filesystem::path seeded = ORVANE_SERVICE_SEEDED_DB;
  const auto seeded_at = std::filesystem::last_write_time(seeded, ec);
  if (ec) return std::nullopt;
  const auto built_at = std::filesystem::last_write_time(ORVANE_SERVICE_BINARY, ec);
  if (ec || seeded_at < built_at) return std::nullopt;
  return seeded;
}

}  // namespace

ServiceProcess::ServiceProcess(std::vector<std::string> extra, bool test_controls, Env env) {
  char tmpl[] = "/tmp/orvane-service-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  // A copy of the seeded database is what --seed demo would make of an empty
  // one; the service then only checks the Class passwords against `env`.
  // Without test controls the test records stay out, so those seed their own.
  if (test_controls && std::find(extra.begin(), extra.end(), "--db") == extra.end()) {
    if (const auto seeded = seeded_database()) {
      std::error_code ec;
      std::filesystem::copy_file(*seeded, dir_ + "/service.db", ec);
    }
  }
  std::vector<std::string> args{ORVANE_SERVICE_BINARY, "--port", "0", "--db", dir_ + "/service.db",
                                "--seed", "demo"};
  if (test_controls) args.push_back("--test-controls");
  args.insert(args.end(), extra.begin(), extra.end());

  // The environment is made before the fork: the child only executes.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("ORVANE_SERVICE_DEMO_CLASS_PASSWORD=") &&
        !entry.starts_with("ORVANE_SERVICE_BENCH_CLASS_PASSWORD="))
      env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    // The service starts with standard input, output (the pipe) and error only.
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close_range(3, ~0U, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  out_fd_ = fds[0];
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      output_.append(buf, static_cast<std::size_t>(n));
    }
  });

  // A failed start leaves neither the process nor the reader behind: the
  // destructor does not run for a constructor that throws.
  const auto give_up = [this](const std::string& message) {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    close(out_fd_);
    out_fd_ = -1;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    throw std::runtime_error(message);
  };

  // Waits for the line, which a loaded machine (parallel tests, sanitizer
  // builds) prints many seconds later than an idle one.
  static const std::regex ready(R"(listening on http://127\.0\.0\.1:(\d+))");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch m;
    const std::string out = output();
    if (std::regex_search(out, m, ready)) {
      port_ = std::stoi(m[1]);
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      give_up("orvane-service exited early: " + out);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  give_up("orvane-service did not become ready: " + output());
}

int ServiceProcess::terminate(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  return wait_for_exit();
}

int ServiceProcess::wait_for_exit() {
  if (pid_ <= 0) return -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ServiceProcess::~ServiceProcess() {
  terminate();
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) close(out_fd_);
  std::error_code ec;
  // The error_code form reports a failed removal without throwing, which in a destructor would end
  // the program.
  std::filesystem::remove_all(dir_, ec);
}

// Returns the output after a timeout as well, so the caller still has to check that the text is
// there.
std::string ServiceProcess::wait_for_output(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string out = output();
  while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    out = output();
  }
  return out;
}

std::size_t ServiceProcess::peak_memory_kib() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    // For "VmHWM:   5120 kB", stoul skips the blanks and stops at the unit, giving 5120. A process
    // that is gone has no such file, and the result is 0.
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
  }
  return 0;
}

std::string ServiceProcess::output() {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, because the reader may append at the same moment.
  return output_;
}

httplib::Client ServiceProcess::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_connection_timeout(5);
  c.set_read_timeout(20);
  return c;
}

// The first match wins: with "/p?a=1&code=x%2Fy", "code" gives "x/y". A missing name and a name
// without a value both give "".
std::string query_value(const std::string& url, const std::string& name) {
  const auto q = url.find('?');
  if (q == std::string::npos) return {};
  std::size_t pos = q + 1;
  while (pos <= url.size()) {
    auto end = url.find('&', pos);
    if (end == std::string::npos) end = url.size();
    const std::string pair = url.substr(pos, end - pos);
    const auto eq = pair.find('=');
    // Splitting comes before decoding, so an encoded "&" or "=" stays part of its value. Without
    // "=", eq is npos and the whole pair is the name.
    if (httplib::detail::decode_url(pair.substr(0, eq), true) == name)
      return eq == std::string::npos ? std::string()
                                     : httplib::detail::decode_url(pair.substr(eq + 1), true);
    pos = end + 1;
  }
  return {};
}

httplib::Result post_form(const ServiceProcess& svc, const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [k, v] : fields) {
    if (!body.empty()) body += '&';
    body += httplib::detail::encode_query_param(k) + "=" + httplib::detail::encode_query_param(v);
  }
  auto c = svc.client();
  return c.Post(path, body, "application/x-www-form-urlencoded");
}

CodeResult sign_in_code(const ServiceProcess& svc, const std::string& email,
                        const std::string& challenge, const std::string& state, int port) {
  auto res = post_form(svc, "/desktop-auth",
                       {{"flow", "sign-in"}, {"state", state}, {"code_challenge", challenge},
                        {"port", std::to_string(port)}, {"email", email}, {"action", "continue"}});
  CodeResult out;
  // Status 0 with empty strings means that no response came at all.
  if (!res) return out;
  out.status = res->status;
  out.location = res->get_header_value("Location");
  out.code = query_value(out.location, "code");
  return out;
}

// Relies on the default challenge of sign_in_code, which belongs to the verifier sent here. A
// refused exchange gives an empty token.
std::string sign_in(const ServiceProcess& svc, const std::string& email) {
  auto code = sign_in_code(svc, email);
  auto c = svc.client();
  json body = {{"code", code.code}, {"code_verifier", kRfcVerifier}};
  auto res = c.Post("/auth/bridge/exchange", body.dump(), "application/json");
  if (!res || res->status != 200) return {};
  return parse(res->body).value("access_token", std::string());
}

// Reads until the service closes, so the request has to bring that about. A failed connection or a
// short write gives "".
std::string raw_exchange(const ServiceProcess& svc, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(svc.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

std::string raw_header(const std::string& response, const std::string& name) {
  // The leading line break ties the name to the start of a line, so "Location" does not match
  // inside "Content-Location". Case and the single space must match as well.
  const std::string key = "\r\n" + name + ": ";
  const auto pos = response.find(key);
  if (pos == std::string::npos) return {};
  const auto start = pos + key.size();
  return response.substr(start, response.find("\r\n", start) - start);
}

httplib::Headers bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

httplib::Result api(const ServiceProcess& svc, const std::string& method, const std::string& path,
                    const std::string& token, const std::string& body, httplib::Headers extra) {
  auto c = svc.client();
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = std::move(extra);
  if (!token.empty()) req.set_header("Authorization", "Bearer " + token);
  if (!body.empty()) {
    req.body = body;
    req.set_header("Content-Type", "application/json");
  }
  return c.send(req);
}

// Throws, so a test cannot run on without its connection. It sends the built-in demo password and
// fails if the service was given another.
void connect_password(const ServiceProcess& svc, const std::string& token) {
  auto res = api(svc, "POST", "/api/class/connection/password", token,
                 R"({"username":"demo","password":"demo"})");
  if (!res || res->status != 200) throw std::runtime_error("password connect failed");
}

std::string connect_oauth(const ServiceProcess& svc, const std::string& token,
                          const std::string& business_code, const std::string& decision) {
  auto start = api(svc, "POST", "/api/class/connection?returnTo=%2Fdesktop-class-connected", token);
  if (!start || start->status != 200) throw std::runtime_error("OAuth start failed");
  // The "request" value in this URL links the consent form below to the flow just started.
  const std::string url = parse(start->body)["authorizationUrl"];
  auto res = post_form(svc, "/class/oauth/authorize",
                       {{"request", query_value(url, "request")},
                        {"businessCode", business_code},
                        {"decision", decision}});
  if (!res) throw std::runtime_error("consent post failed");
  // A reply other than 303 comes back as text such as "status 400", which then shows up in a
  // failed comparison.
  return res->status == 303 ? res->get_header_value("Location")
                            : "status " + std::to_string(res->status);
}

json parse(const std::string& body) {
  // Malformed text gives a discarded value instead of an exception; is_object() is false for it.
  return json::parse(body, nullptr, /*allow_exceptions=*/false);
}

}  // namespace orvane::service::testing
