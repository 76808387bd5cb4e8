// CORS, the update feed, request logging and process behaviour.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "service_process.hpp"

using namespace orvane::service::testing;
using namespace std::string_literals;

namespace {

// Runs real service processes and checks them from outside: over HTTP, through a raw socket, by
// their captured output and exit status, and through /proc. Tests that need other settings pass
// them as command-line arguments, so a new setting means a new process. The update tests build
// their files on disk before the service under test starts, and the log and descriptor tests sign
// in first so that there is real traffic to look at. Where the service works in its own time, the
// test waits for a visible sign before it judges.
void write_file(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

}  // namespace

TEST(Cors, GrantsOnlyTheConfiguredOrigins) {
  struct Case {
    std::vector<std::string> extra_args;
    std::string origin;
    bool granted;
  };
  const std::vector<Case> cases = {
      {{}, "orvane://localhost", true},
      {{}, "http://localhost:1420", true},
      {{}, "http://localhost:1421", false},
      {{}, "https://evil.example", false},
      {{}, "null", false},
      {{}, "orvane://localhost.evil.example", false},
      {{"--allowed-origins", "https://console.test"}, "https://console.test", true},
      {{"--allowed-origins", "https://console.test"}, "orvane://localhost", false},
  };
  for (const auto& c : cases) {
    ServiceProcess svc(c.extra_args);
    auto cl = svc.client();
    httplib::Headers preflight{{"Origin", c.origin},
                               {"Access-Control-Request-Method", "PATCH"},
                               {"Access-Control-Request-Headers", "authorization,content-type"}};
    auto pre = cl.Options("/api/class/businesses/ALP01/funds/ALPSF0001", preflight);
    // The result is false when no answer arrived at all; stopping here keeps the lines below from
    // dereferencing it.
    ASSERT_TRUE(pre) << c.origin;
    EXPECT_EQ(pre->status, 204) << c.origin;
    auto get = cl.Get("/me", {{"Origin", c.origin}});
    ASSERT_TRUE(get);
    // No token is sent, so 401 is expected for every origin. The origin changes only the headers,
    // and a granted page needs Allow-Origin even on an error, or its script could not read the
    // status.
    EXPECT_EQ(get->status, 401);
    if (c.granted) {
      EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), c.origin);
      // Both lists are searched for substrings, so their order and separators are free, but the
      // letter case must match.
      const auto methods = pre->get_header_value("Access-Control-Allow-Methods");
      for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"})
        EXPECT_NE(methods.find(m), std::string::npos) << m;
      const auto headers = pre->get_header_value("Access-Control-Allow-Headers");
      EXPECT_NE(headers.find("Authorization"), std::string::npos);
      EXPECT_NE(headers.find("Content-Type"), std::string::npos);
      EXPECT_EQ(get->get_header_value("Access-Control-Allow-Origin"), c.origin);
    } else {
      // A refusal shows only as missing headers. The preflight still answers 204, and it is the
      // browser that then blocks the call.
      EXPECT_FALSE(pre->has_header("Access-Control-Allow-Origin")) << c.origin;
      EXPECT_FALSE(pre->has_header("Access-Control-Allow-Methods")) << c.origin;
      EXPECT_FALSE(get->has_header("Access-Control-Allow-Origin")) << c.origin;
    }
  }
}

TEST(UpdateFeed, NoManifestAnswers204) {
  ServiceProcess without;  // no --updates at all
  auto c = without.client();
  // Without a feed the two paths differ: the manifest answers 204, meaning nothing to offer, while
  // a package name is simply not found.
  EXPECT_EQ(c.Get("/desktop-updates/latest.json")->status, 204);
  EXPECT_EQ(c.Get("/desktop-updates/app.tar.gz")->status, 404);

  const auto empty = std::filesystem::temp_directory_path() / "orvane-updates-empty-test";
  std::filesystem::create_directories(empty);
  // A folder that exists but holds no manifest must look to the client just like having no folder.
  ServiceProcess with_empty({"--updates", empty.string()});
  auto c2 = with_empty.client();
  auto res = c2.Get("/desktop-updates/latest.json");
  EXPECT_EQ(res->status, 204);
  EXPECT_TRUE(res->body.empty());
  std::filesystem::remove_all(empty);
}

TEST(UpdateFeed, ServesListedFilesAndRejectsTraversal) {
  ServiceProcess probe;  // only to get a private temporary folder
  const std::filesystem::path root = probe.temp_dir() + "/feed";
  // Only this inner folder is served. Its parent holds secret.txt, so a single ".." step that got
  // through would reach a real file and the test would notice.
  const std::filesystem::path updates = root / "updates";
  std::filesystem::create_directories(updates / "sub");
  const std::string manifest = R"({"version":"0.2.8","url":"http://127.0.0.1/x","signature":"c2ln"})";
  // Split so that no escape runs into the letters after it.
  const std::string package = "\x1f\x8b\x08\x00" "binary\x00" "data"s;
  // The literals join before the s suffix applies, and the suffix keeps the full length, zero
  // bytes included: 4 + 7 + 4 = 15. A plain C string would have ended at the first zero, after
  // three bytes.
  ASSERT_EQ(package.size(), 15u);
  write_file(updates / "latest.json", manifest);
  write_file(updates / "Orvane_0.2.8_aarch64.app.tar.gz", package);
  write_file(updates / ".hidden", "hidden");
  write_file(updates / "sub" / "inner.txt", "inner");
  write_file(root / "secret.txt", "secret");

  ServiceProcess svc({"--updates", updates.string()});
  auto c = svc.client();
  c.set_url_encode(false);  // send the paths below exactly as written
  auto m = c.Get("/desktop-updates/latest.json");
  ASSERT_EQ(m->status, 200);
  EXPECT_EQ(m->body, manifest);
  EXPECT_TRUE(m->get_header_value("Content-Type").starts_with("application/json"));
  auto p = c.Get("/desktop-updates/Orvane_0.2.8_aarch64.app.tar.gz");
  ASSERT_EQ(p->status, 200);
  EXPECT_EQ(p->body, package);

  // The list mixes plain and percent-encoded parent steps, a subfolder and its file, a dot file,
  // an absent name and an encoded absolute path.
  for (const char* path : {"/desktop-updates/../secret.txt", "/desktop-updates/%2e%2e/secret.txt",
                           "/desktop-updates/..%2Fsecret.txt", "/desktop-updates/%2E%2E%2Fsecret.txt",
                           "/desktop-updates/sub/inner.txt", "/desktop-updates/sub%2Finner.txt",
                           "/desktop-updates/sub", "/desktop-updates/.hidden",
                           "/desktop-updates/missing.tar.gz", "/desktop-updates/..",
                           "/desktop-updates/%2Fetc%2Fpasswd"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    // Any status but 200 will do, as the ways of refusing may differ. The body checks also fail on
    // an error page that echoes the path, since several paths contain "secret" or "inner".
    EXPECT_NE(res->status, 200) << path;
    EXPECT_EQ(res->body.find("secret"), std::string::npos) << path;
    EXPECT_EQ(res->body.find("inner"), std::string::npos) << path;
  }
}

TEST(RequestLog, OneLinePerRequestWithoutSecrets) {
  ServiceProcess svc;
  const auto code = sign_in_code(svc, kDemoEmail, kRfcChallenge, "state-secret-42");
  auto ex = api(svc, "POST", "/auth/bridge/exchange", "",
                json{{"code", code.code}, {"code_verifier", kRfcVerifier}}.dump());
  const std::string token = parse(ex->body)["access_token"];
  connect_password(svc, token);
  // The query carries a marker of its own. The line awaited below has the path followed directly
  // by the status, so the query must have been dropped.
  api(svc, "GET", "/api/class/connection?returnTo=query-secret", token);
  api(svc, "GET", "/me", token);

  // A request's line is written once its answer has gone out.
  for (const char* line : {"POST /desktop-auth 303 ", "POST /auth/bridge/exchange 200 ",
                           "GET /api/class/connection 200 ", "GET /me 200 "})
    EXPECT_NE(svc.wait_for_output(line).find(line), std::string::npos) << line;
  // Taken only after the four waits, so the lines are already in it. An earlier snapshot could
  // lack the secrets merely because nothing had been logged yet.
  const auto out = svc.output();
  EXPECT_NE(out.find("ms\n"), std::string::npos);
  // "password" is searched with its quotes, as it would appear as a JSON key, so that a logged
  // request body is caught but the bare word elsewhere is not.
  for (const std::string& secret : {token, code.code, std::string(kRfcVerifier),
                                    std::string(kRfcChallenge), std::string("state-secret-42"),
                                    std::string("query-secret"), std::string("\"password\"")})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

TEST(Process, StopsCleanlyOnSigterm) {
  ServiceProcess svc;
  EXPECT_EQ(svc.terminate(), 0);
  // The default action of SIGTERM would kill the process before it could print, so this line shows
  // that an orderly shutdown ran.
  EXPECT_NE(svc.output().find("orvane-service stopped"), std::string::npos);
}

// Nothing the service opens would reach a program it started: its database,
// its listener and an accepted connection are all close-on-exec.
TEST(Process, EveryDescriptorIsCloseOnExec) {
  ServiceProcess svc;
  const std::string token = sign_in(svc);
  ASSERT_FALSE(token.empty());
  // A connection that has sent half a request stays open on the service's side.
  const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(svc.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // One request line without the blank line that ends the headers: the service has to keep the
  // connection open and wait for the rest.
  const std::string_view half = "GET /me HTTP/1.1\r\n";
  ASSERT_EQ(write(connection, half.data(), half.size()), static_cast<ssize_t>(half.size()));

  const std::filesystem::path fds = "/proc/" + std::to_string(svc.pid()) + "/fd";
  std::map<int, std::string> open;  // descriptor -> what it names
  // The accept happens in the service's own time, so look again every 10 ms, for about two seconds
  // at most.
  for (int i = 0; i < 200; ++i) {
    // Start each round afresh, or a descriptor closed since the last one would stay in the map
    // under its old target.
    open.clear();
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
      std::error_code gone;  // a short-lived descriptor may close while the listing is read
      const auto target = std::filesystem::read_symlink(entry.path(), gone);
      if (!gone) open[std::stoi(entry.path().filename().string())] = target.string();
    }
    const auto sockets = std::count_if(open.begin(), open.end(),
                                       [](const auto& fd) { return fd.second.starts_with("socket:"); });
    if (sockets >= 2) break;  // the listener and the accepted connection
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(std::count_if(open.begin(), open.end(), [](const auto& fd) { return fd.second.starts_with("socket:"); }),
            2);
  // Without this the loop below could pass without having looked at a database descriptor.
  ASSERT_TRUE(std::any_of(open.begin(), open.end(), [](const auto& fd) { return fd.second.ends_with(".db"); }));
  for (const auto& [fd, target] : open) {
    // Standard input, output and error are meant to be inherited by a started program.
    if (fd <= 2) continue;
    std::ifstream info("/proc/" + std::to_string(svc.pid()) + "/fdinfo/" + std::to_string(fd));
    std::string line, flags;
    while (std::getline(info, line))
      if (line.starts_with("flags:")) flags = line.substr(6);
    // Only a descriptor that has closed since the listing may be skipped.
    std::error_code gone;
    if (flags.empty() && !std::filesystem::is_symlink(fds / std::to_string(fd), gone)) continue;
    ASSERT_FALSE(flags.empty()) << fd << " (" << target << ")";
    // The kernel prints the flags in octal and includes close-on-exec there. For example 02000002
    // is read-write plus O_CLOEXEC (02000000) on common Linux platforms; read as decimal, the bit
    // test would be meaningless.
    EXPECT_TRUE(std::stoul(flags, nullptr, 8) & O_CLOEXEC) << fd << " (" << target << ") flags " << flags;
  }
  // Kept open until here so that the accepted descriptor still exists while its flags are read.
  close(connection);
}

TEST(Process, HelpAndBadArguments) {
  const std::string bin = ORVANE_SERVICE_BINARY;
  EXPECT_EQ(std::system((bin + " --help > /dev/null").c_str()), 0);
  // The cases are a port above 65535, a port that is no number, an unknown seed, an unknown option
  // and an option without its value. system() returns a wait status, which is zero only for a
  // normal exit with code 0.
  for (const char* args : {"--port 70000", "--port x", "--seed other", "--bogus", "--db"})
    EXPECT_NE(std::system((bin + " " + args + " > /dev/null 2>&1").c_str()), 0) << args;
}
