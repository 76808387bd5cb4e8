#pragma once
// Test support: runs the real orvane-service binary on a free loopback port with a fresh
// database, and drives the sign-in flow the way the desktop app and a browser would.
#include <httplib.h>

#include <csignal>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::service::testing {

using json = nlohmann::ordered_json;

// RFC 7636 Appendix B: the example verifier and its S256 challenge.
inline constexpr const char* kRfcVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
inline constexpr const char* kRfcChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
inline constexpr const char* kDemoEmail = "demo@orvane.test";

class ServiceProcess {
 public:
  // Environment variables set for the service; the Class password settings are cleared
  // unless given here, so a test sees the built-in values whatever the caller's environment.
  using Env = std::vector<std::pair<std::string, std::string>>;
  // Starts with --port 0 --db <fresh> --seed demo --test-controls plus `extra` (a later
  // --db takes the place of the fresh one).
  explicit ServiceProcess(std::vector<std::string> extra = {}, bool test_controls = true, Env env = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  int pid() const { return pid_; }
  // The most memory the process has held so far (VmHWM), in KiB.
  std::size_t peak_memory_kib() const;
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  httplib::Client client() const;
  const std::string& temp_dir() const { return dir_; }
  // Everything the service printed so far.
  std::string output();
  // Everything printed once `text` appears in it (given up after 60 s).
  std::string wait_for_output(const std::string& text);
  // Sends `signal` (SIGTERM unless given), waits for the process to end and
  // answers its exit status (128 + the signal's number when a signal ended it).
  int terminate(int signal = SIGTERM);
  // Waits for the process to end (after a signal sent some other way) and
  // answers its exit status as terminate() does.
  int wait_for_exit();

 private:
  std::string dir_;
  int pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  std::thread reader_;
  std::mutex mu_;
  std::string output_;
};

struct CodeResult {
  int status = 0;
  std::string location;  // the 303 target
  std::string code;      // query value "code" of the target, if any
};

// Posts the development sign-in form ("Continue") and reads the redirect.
CodeResult sign_in_code(const ServiceProcess& svc, const std::string& email,
                        const std::string& challenge = kRfcChallenge,
                        const std::string& state = "state-123", int port = 8976);
// Full flow: sign-in form, then the code exchange with the matching verifier.
std::string sign_in(const ServiceProcess& svc, const std::string& email = kDemoEmail);

httplib::Headers bearer(const std::string& token);
// Sends `request` as written over a new connection and answers the raw response text
// (the client library decodes some headers, e.g. Location, which hides their encoding).
std::string raw_exchange(const ServiceProcess& svc, const std::string& request);
// The value of header `name` in a raw response, as sent.
std::string raw_header(const std::string& response, const std::string& name);
// POSTs an HTML form (application/x-www-form-urlencoded, every value percent-encoded).
httplib::Result post_form(const ServiceProcess& svc, const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& fields);
// One JSON API call with a bearer token ("" sends none); body "" sends no body.
httplib::Result api(const ServiceProcess& svc, const std::string& method, const std::string& path,
                    const std::string& token, const std::string& body = {},
                    httplib::Headers extra = {});
// Password connect with the demo Class account.
void connect_password(const ServiceProcess& svc, const std::string& token);
// OAuth connect through the consent page; answers the redirect target.
std::string connect_oauth(const ServiceProcess& svc, const std::string& token,
                          const std::string& business_code, const std::string& decision = "allow");
// The query value `name` of a URL, percent-decoded.
std::string query_value(const std::string& url, const std::string& name);
json parse(const std::string& body);

}  // namespace orvane::service::testing
