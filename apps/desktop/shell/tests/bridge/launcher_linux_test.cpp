// The Linux browser launcher against scripted default browsers registered the
// freedesktop way, and the descriptors a started program gets.
//
// Each test builds its own desktop in a temporary directory: a browser script,
// its .desktop entry, and mimeapps.list naming it the handler of http and
// https; the system's own directories (XDG_DATA_DIRS, XDG_CONFIG_DIRS) point
// at an empty folder, so no browser installed on this machine answers. GLib
// reads those variables once per process, and ctest runs every test in a
// process of its own.
//
// The scripted browser behaves like a real one started for a link: it notes
// the URL and its process id, then keeps running (as `sleep`, after exec)
// until the test ends and stops it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "bridge/loopback_socket.hpp"
#include "bridge/outbound_link.hpp"
#include "loopback_client.hpp"

extern char** environ;

namespace orvane::bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// The descriptors process `pid` has open, by number.
std::set<int> open_descriptors(pid_t pid) {
  std::set<int> fds;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    fds.insert(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

// The descriptors of `pid` once they match `wanted`, or as they are after two
// seconds. A program opens and closes files of its own as it starts (sleep
// reads its locale); a descriptor it inherited stays for as long as it runs.
std::set<int> settled_descriptors(pid_t pid, const std::set<int>& wanted) {
  std::set<int> fds = open_descriptors(pid);
  for (int i = 0; i < 200 && fds != wanted; ++i) {
    std::this_thread::sleep_for(10ms);
    fds = open_descriptors(pid);
  }
  return fds;
}

bool running_as(pid_t pid, const std::string& command) {
  return read_text("/proc/" + std::to_string(pid) + "/comm") == command + "\n";
}

const std::set<int> kStandardStreams{0, 1, 2};

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-launcher-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "data" / "applications");
    fs::create_directories(dir_ / "config");
    fs::create_directories(dir_ / "system");
    write_text(dir_ / "opened.log", "");
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir_ / "system").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir_ / "system").c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", "X-Generic", 1);
    // Should xdg-open be asked, it must not go on to a browser installed here.
    setenv("BROWSER", "false", 1);
  }

  void TearDown() override {
    for (const pid_t pid : browser_pids()) ::kill(pid, SIGTERM);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path write_browser() {
    const fs::path script = dir_ / "test-browser";
    write_text(script, std::string("#!/bin/sh\n") +
                           "printf '%s\\n' \"$1\" >>'" + (dir_ / "opened.log").string() + "'\n" +
                           "printf '%s\\n' \"$$\" >>'" + (dir_ / "pids").string() + "'\n" +
                           "exec sleep 300\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  // Registers the browser as the default for http and https.
  void register_browser(const fs::path& script) {
    write_text(dir_ / "data" / "applications" / "test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + script.string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n");
    write_text(dir_ / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
               "x-scheme-handler/http=test-browser.desktop\n");
  }

  std::vector<std::string> opened() {
    std::vector<std::string> urls;
    std::istringstream lines(read_text(dir_ / "opened.log"));
    for (std::string line; std::getline(lines, line);) urls.push_back(line);
    return urls;
  }

  std::vector<pid_t> browser_pids() {
    std::vector<pid_t> pids;
    std::istringstream lines(read_text(dir_ / "pids"));
    for (std::string line; std::getline(lines, line);) pids.push_back(std::stoi(line));
    return pids;
  }

  // Waits for the browser started for the `count`th URL to be up and running.
  pid_t running_browser(std::size_t count = 1) {
    for (int i = 0; i < 500; ++i) {
      const auto pids = browser_pids();
      if (pids.size() >= count && running_as(pids[count - 1], "sleep")) return pids[count - 1];
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  // Runs open_url on its own thread: a launcher that waits for the browser
  // shows up as no answer, not as a hung test.
  static Result<std::monostate> open_url_promptly(const std::string& url) {
    auto answer = std::async(std::launch::async, [url] { return open_url(url); });
    if (answer.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "open_url(" << url << ") did not return while the browser runs";
      answer.wait();
    }
    return answer.get();
  }

  fs::path dir_;
};

TEST_F(Launcher, HandsTheNormalisedUrlToTheDefaultBrowserAndDoesNotWaitForIt) {
  register_browser(write_browser());
  ASSERT_TRUE(open_url_promptly(" HTTPS://Orvane.Example/account?tab=a%20b&x=\"q\" ").has_value());
  const pid_t first = running_browser(1);
  ASSERT_GT(first, 0) << "the browser was not started";
  ASSERT_TRUE(open_url_promptly("http://localhost:5173/class/callback").has_value());
  ASSERT_GT(running_browser(2), 0);
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://orvane.example/account?tab=a%20b&x=%22q%22",
                                                "http://localhost:5173/class/callback"}));
  EXPECT_TRUE(running_as(first, "sleep")) << "the first browser is still open";
}

// The browser gets standard input, output and error and nothing else, even
// while the process holds listeners, a connection and a descriptor someone
// opened without close-on-exec.
TEST_F(Launcher, TheBrowserGetsOnlyTheStandardStreams) {
  register_browser(write_browser());
  auto listener = Listener::bind_loopback(0);
  ASSERT_TRUE(listener.has_value());
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);

  ASSERT_TRUE(open_url_promptly("https://orvane.example/desktop-auth?port=8976").has_value());
  const pid_t browser = running_browser();
  ASSERT_GT(browser, 0);
  EXPECT_EQ(settled_descriptors(browser, kStandardStreams), kStandardStreams);
  ::close(inheritable);
}

// With no handler known to GIO, xdg-open is asked; here it runs $BROWSER in
// the foreground and lives as long as the browser, as it does on desktops it
// does not recognise. The launch still returns, and the browser gets only the
// standard streams.
TEST_F(Launcher, FallsBackToXdgOpenWithoutWaitingForTheBrowser) {
  const fs::path browser_script = write_browser();
  setenv("BROWSER", browser_script.c_str(), 1);
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(open_url_promptly("https://orvane.example/terms").has_value());
  const auto took = std::chrono::steady_clock::now() - started;
  const pid_t browser = running_browser();
  ASSERT_GT(browser, 0);
  EXPECT_EQ(opened(), std::vector<std::string>{"https://orvane.example/terms"});
  EXPECT_TRUE(running_as(browser, "sleep")) << "the browser is still open";
  EXPECT_EQ(settled_descriptors(browser, kStandardStreams), kStandardStreams);
  EXPECT_LT(took, 5s);
  ::close(inheritable);
}

TEST_F(Launcher, NothingToOpenTheLinkWith) {
  // No association, and xdg-open's only way ($BROWSER=false) fails.
  EXPECT_EQ(open_url_promptly("https://orvane.example/terms").error(), "Could not open browser for sign-in.");
}

// GIO knows the browser but cannot start it: here its launch helper, which
// GLib lets a test move, is missing.
TEST_F(Launcher, ADefaultBrowserThatCannotBeStarted) {
  register_browser(write_browser());
  setenv("GIO_LAUNCH_DESKTOP", "/nonexistent/gio-launch-desktop", 1);
  EXPECT_EQ(open_url_promptly("https://orvane.example/terms").error(),
            "Could not open browser: Failed to execute child process \u201c/nonexistent/gio-launch-desktop\u201d (No "
            "such file or directory)");
  EXPECT_TRUE(opened().empty());
}

TEST_F(Launcher, NoHandlerAndNoXdgOpen) {
  setenv("PATH", "/nonexistent", 1);
  const auto result = open_url_promptly("https://orvane.example/terms");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Could not open browser: Failed to execute child process \u201cxdg-open\u201d (No such file or directory)");
}

// The bridge's own sockets are close-on-exec: a child started without any
// closing (plain posix_spawn) while a listener and an accepted connection are
// open inherits neither.
TEST(LoopbackSockets, AreNotInheritedByPrograms) {
  // Whatever this test process was itself given stays inheritable; only the
  // sockets made here are looked at.
  std::set<int> expected = kStandardStreams;
  for (const int fd : open_descriptors(::getpid())) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) expected.insert(fd);
  }

  auto listener = Listener::bind_loopback(0);
  ASSERT_TRUE(listener.has_value());
  ASSERT_TRUE(listener->set_nonblocking().has_value());
  auto blocking = Listener::bind_loopback(0);
  ASSERT_TRUE(blocking.has_value());
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener->local_port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  AcceptOutcome accepted = NothingPending{};
  for (int i = 0; i < 200 && std::holds_alternative<NothingPending>(accepted); ++i) {
    accepted = listener->accept();
    if (std::holds_alternative<NothingPending>(accepted)) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(std::holds_alternative<Connection>(accepted));

  char program[] = "sleep";
  char seconds[] = "30";
  char* argv[] = {program, seconds, nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawnp(&child, program, nullptr, nullptr, argv, environ), 0);
  for (int i = 0; i < 500 && !running_as(child, "sleep"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(settled_descriptors(child, expected), expected);
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  ::close(client);
}

}  // namespace
}  // namespace orvane::bridge
