// The privileged helper against the user who asked for it: while the helper
// installs, another process (update-race-attacker) swaps each temporary
// folder it makes for a link towards a root-only victim file, as soon as
// inotify reports the folder and after a random delay. The victim's mode,
// owner and content never change, and the app folder is always the whole old
// or the whole new app.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support.hpp"

extern char** environ;

namespace {

using namespace update_test;
using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;

pid_t spawn(std::vector<std::string> args, int in = -1, int out = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Victim {
  fs::path path;
  struct stat info {};
  std::string content;
};

// The victim, as it must stay.
Victim make_victim(const fs::path& path) {
  write_file(path, "root's secret\n", static_cast<fs::perms>(0600));
  Victim victim;
  victim.path = path;
  ::lstat(path.c_str(), &victim.info);
  victim.content = read_file(path);
  return victim;
}

void expect_unchanged(const Victim& victim, const std::string& when) {
  struct stat now {};
  ASSERT_EQ(::lstat(victim.path.c_str(), &now), 0) << when << ": the victim is gone";
  EXPECT_EQ(now.st_ino, victim.info.st_ino) << when;
  EXPECT_EQ(now.st_mode, victim.info.st_mode) << when;
  EXPECT_EQ(now.st_uid, victim.info.st_uid) << when;
  EXPECT_EQ(now.st_gid, victim.info.st_gid) << when;
  EXPECT_EQ(read_file(victim.path), victim.content) << when;
}

struct Race {
  TempDir dir;
  fs::path parent = dir.path() / "apps";
  fs::path app = parent / "orvane";
  fs::path package = dir.path() / "package.tar.gz";
  fs::path bait = dir.path() / "bait";
  fs::path count = dir.path() / "swaps";
  Victim victim;
  std::string old_listing, new_listing;
  std::string signature;

  Race() {
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    victim = make_victim(dir.path() / "victim");
    // The bait: wherever the helper would go by path through the swapped
    // folder (its staged app, its previous app) is a link to the victim.
    fs::create_directories(bait / "unpacked");
    fs::create_symlink(victim.path, bait / "unpacked" / "orvane");
    fs::create_symlink(victim.path, bait / "previous");
    fs::create_symlink(victim.path, bait / "unpacked" / "orvane-desktop");

    install_app(app, "0.2.7");
    old_listing = listing(app);  // the helper aside, which the new app does not carry
    fs::copy_file(ORVANE_UPDATE_HELPER, app / "orvane-update-helper");
    TempDir other;
    install_app(other.path() / "orvane", "99.0.0");
    new_listing = listing(other.path() / "orvane");
    write_file(package, tar_gz(app_entries("orvane", "99.0.0")));
    const KeyPair keys{fs::path(ORVANE_DEV_UPDATE_KEYS) / "minisign.pub",
                       fs::path(ORVANE_DEV_UPDATE_KEYS) / "minisign.key"};
    signature = sign(keys, package, "version:99.0.0");
  }

  // One run of the helper; answers its exit status and output.
  std::pair<int, std::string> run_helper() {
    const platform_fd in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    const fs::path output = dir.path() / "helper-output";
    const platform_fd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const pid_t pid = spawn({(app / "orvane-update-helper").string(), "install", app.string(), signature, "99.0.0"},
                            in.get(), out.get());
    const int status = pid > 0 ? wait_for(pid) : -1;
    return {status, read_file(output)};
  }

  // Back to the old app with nothing beside it.
  void reset() {
    for (const auto& entry : fs::directory_iterator(parent)) fs::remove_all(entry.path());
    install_app(app, "0.2.7");
    fs::copy_file(ORVANE_UPDATE_HELPER, app / "orvane-update-helper");
  }

  // Whether the app folder is the whole old app (with its helper) or the
  // whole new one (which carries none); the helper's content is not compared.
  bool whole_old_or_new() const {
    const fs::path helper = app / "orvane-update-helper";
    if (!fs::exists(helper)) return listing(app) == new_listing;
    const fs::path aside = dir.path() / "helper-aside";
    fs::rename(helper, aside);
    const bool old = listing(app) == old_listing;
    fs::rename(aside, helper);
    return old;
  }

  long swaps() const {
    const std::string text = read_file(count);
    return text.empty() ? 0 : std::stol(text);
  }

  using platform_fd = orvane::platform::UniqueFd;
};

struct Attacker {
  pid_t pid = -1;
  explicit Attacker(std::vector<std::string> args) { pid = spawn(std::move(args)); }
  ~Attacker() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      wait_for(pid);
    }
  }
};

bool can_race() {
  return ::geteuid() == 0 && fs::exists(fs::path(ORVANE_DEV_UPDATE_KEYS) / "minisign.key");
}

// The real attack: a user who may write the folder holding the app. The
// helper refuses such a folder before it makes anything in it.
TEST(HelperRace, AUserWhoMayWriteTheParentGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as the administrator only (run as root)";
  if (!can_race()) GTEST_SKIP() << "this build has no development signing key";
  Race race;
  fs::permissions(race.parent, static_cast<fs::perms>(0777));
  Attacker attacker({ORVANE_RACE_ATTACKER, race.parent.string(), ".orvane-update-", race.bait.string(), "2000",
                     race.count.string(), std::to_string(kNobody)});
  ASSERT_GT(attacker.pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // watching
  for (int attempt = 0; attempt < 50; ++attempt) {
    const auto [status, output] = race.run_helper();
    ASSERT_EQ(status, 1) << output;
    ASSERT_TRUE(output.starts_with("error: The folder " + race.parent.string() + " that holds the app may be changed"))
        << output;
    ASSERT_TRUE(race.whole_old_or_new());
    ASSERT_TRUE(fs::exists(race.app / "orvane-update-helper"));
    expect_unchanged(race.victim, "attempt " + std::to_string(attempt));
  }
  EXPECT_EQ(race.swaps(), 0);
}

// Should a swapper act in the folder anyway (here one running as the
// administrator, which the folder check cannot keep out), every step after
// the helper opened its folders goes through its descriptors, never through a
// path: the victim stays as it was.
TEST(HelperRace, SwappingTheTemporaryFolderForALinkChangesNothingOutside) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as the administrator only (run as root)";
  if (!can_race()) GTEST_SKIP() << "this build has no development signing key";
  Race race;
  Attacker attacker({ORVANE_RACE_ATTACKER, race.parent.string(), ".orvane-update-", race.bait.string(), "3000",
                     race.count.string()});
  ASSERT_GT(attacker.pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Runs go on until the attacker has landed enough swaps (how many runs that
  // takes depends on how fast the helper ends on this machine: the faster it
  // is, the more of the attacker's random delays fall after it), within 40 s.
  constexpr long kSwapsWanted = 150;
  const auto deadline = Clock::now() + std::chrono::seconds(40);
  int attempts = 0, installed = 0, refused = 0;
  for (; race.swaps() < kSwapsWanted && attempts < 5000 && Clock::now() < deadline; ++attempts) {
    const auto [status, output] = race.run_helper();
    ASSERT_TRUE(race.whole_old_or_new()) << "attempt " << attempts << ": " << output;
    (status == 0 ? installed : refused) += 1;
    expect_unchanged(race.victim, "attempt " + std::to_string(attempts) + " (" + output + ")");
    if (HasFatalFailure()) return;
    race.reset();
  }
  const long swaps = race.swaps();
  std::cout << "[ figures  ] " << attempts << " helper runs, " << swaps << " folders swapped for a link, "
            << installed << " installed, " << refused << " refused" << std::endl;
  // A sanitizer build on a busy machine may land fewer within the 40 s; a
  // race with fewer than 30 swaps has not been run.
  EXPECT_GE(swaps, 30) << "the attacker hardly ever got its swap in; the race was not run";
}

}  // namespace
