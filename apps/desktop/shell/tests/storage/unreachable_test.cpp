// With no Secret Service to reach, every command fails with the access
// description. Each case runs the commands in a child process, because the
// connection to the session bus is made once per process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/credential_store.hpp"
#include "storage/secure_storage.hpp"

extern char** environ;

namespace orvane::storage {
namespace {

// A session bus of its own in a temporary home. Bare, it has nothing on it
// and can start nothing; with `Activation::Standard` it starts the system's
// Secret Service on demand, which then has no keyring yet and no display to
// ask for a password on.
class PrivateBus {
 public:
  enum class Activation { None, Standard };

  explicit PrivateBus(Activation activation) {
    char dir[] = "/tmp/storage-bus.XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    const std::string config = dir_ + "/bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:tmpdir=" << dir_
                          << "</listen><auth>EXTERNAL</auth>"
                          << (activation == Activation::Standard ? "<standard_session_servicedirs/>" : "")
                          << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";

    // The bus passes its environment on to what it starts.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry = *e;
      const auto name = entry.substr(0, entry.find('='));
      if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "HOME" || name.starts_with("XDG_")) {
        continue;
      }
      env.emplace_back(entry);
    }
    env.push_back("HOME=" + dir_);
    env.push_back("XDG_DATA_HOME=" + dir_ + "/data");
    env.push_back("XDG_CONFIG_HOME=" + dir_ + "/config");
    env.push_back("XDG_CACHE_HOME=" + dir_ + "/cache");
    env.push_back("XDG_RUNTIME_DIR=" + dir_);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string config_arg = "--config-file=" + config;
    std::string name = "dbus-daemon", print = "--print-address=1", nofork = "--nofork",
                nopid = "--nopidfile";
    char* argv[] = {name.data(), config_arg.data(), print.data(), nofork.data(), nopid.data(), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char c;
    pollfd ready{out[0], POLLIN, 0};
    while (poll(&ready, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    close(out[0]);
  }

  ~PrivateBus() {
    // A Secret Service started by the bus goes first, so that nothing
    // writes into the directory while it is removed.
    if (!address_.empty()) {
      std::system(("pid=$(dbus-send --bus='" + address_ +
                   "' --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                   "org.freedesktop.DBus.GetConnectionUnixProcessID "
                   "string:org.freedesktop.secrets 2>/dev/null | awk '{print $2}'); "
                   "[ -n \"$pid\" ] && kill $pid && while kill -0 $pid 2>/dev/null; do sleep 0.05; done")
                      .c_str());
    }
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string address_;
};

// Runs get, set and delete of one key in a child process whose session bus
// is `address`, and answers their outcomes ("ok" or the failure text).
std::vector<std::string> run_commands_on_bus(const std::string& address) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    auto store = platform::make_credential_store();
    const auto outcome = [](const auto& result) { return result ? std::string("ok") : result.error(); };
    std::string report = outcome(secure_get(*store, "auth-session")) + '\0' +
                         outcome(secure_set(*store, "auth-session", "value")) + '\0' +
                         outcome(secure_delete(*store, "auth-session")) + '\0';
    const bool sent = write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    _exit(sent ? 0 : 1);
  }
  close(out[1]);
  std::string report;
  char buffer[1024];
  pollfd ready{out[0], POLLIN, 0};
  // Bounded: a store call that hangs fails the test instead of the run.
  while (poll(&ready, 1, 30000) == 1) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    report.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::vector<std::string> outcomes;
  for (size_t start = 0, end; (end = report.find('\0', start)) != std::string::npos; start = end + 1) {
    outcomes.push_back(report.substr(start, end - start));
  }
  return outcomes;
}

const std::string kAccessTexts[] = {
    "Could not read from the system keychain: Couldn't access platform secure storage: ",
    "Could not write to the system keychain: Couldn't access platform secure storage: ",
    "Could not remove the keychain entry: Couldn't access platform secure storage: ",
};

void expect_access_failures(const std::vector<std::string>& outcomes) {
  ASSERT_EQ(outcomes.size(), 3u) << "the child did not report all three commands";
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(outcomes[i].starts_with(kAccessTexts[i])) << outcomes[i];
    EXPECT_GT(outcomes[i].size(), kAccessTexts[i].size()) << "no system message: " << outcomes[i];
  }
}

TEST(NoSecretService, CommandsFailWithTheAccessTextWhenTheBusCannotBeReached) {
  char dir[] = "/tmp/storage-no-bus.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  expect_access_failures(run_commands_on_bus("unix:path=" + std::string(dir) + "/no-such-socket"));
  rmdir(dir);
}

TEST(NoSecretService, CommandsFailWithTheAccessTextWhenNoServiceIsOnTheBus) {
  PrivateBus bus(PrivateBus::Activation::None);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  expect_access_failures(run_commands_on_bus(bus.address()));
}

// A fresh keyring has no default collection until the user gives it a
// password; with no one to ask, nothing can be stored. Reading and deleting
// find no item, which is no failure.
TEST(NoSecretService, SetFailsWithTheAccessTextWhenTheKeyringHasNoDefaultCollection) {
  PrivateBus bus(PrivateBus::Activation::Standard);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  const auto outcomes = run_commands_on_bus(bus.address());
  ASSERT_EQ(outcomes.size(), 3u) << "the child did not report all three commands";
  EXPECT_EQ(outcomes[0], "ok");
  EXPECT_TRUE(outcomes[1].starts_with(kAccessTexts[1])) << outcomes[1];
  EXPECT_EQ(outcomes[2], "ok");
}

}  // namespace
}  // namespace orvane::storage
