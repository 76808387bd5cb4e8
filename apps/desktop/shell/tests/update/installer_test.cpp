// The Linux installer: the app folder is replaced whole or not at all.
#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include "platform/installer.hpp"
#include "platform/installer_linux.hpp"
#include "support.hpp"

namespace {

using namespace update_test;
namespace installer = orvane::platform::linux_installer;

// An installed app at 0.2.7 in <tmp>/apps/orvane, and packages to put over it.
struct Installed {
  TempDir dir;
  fs::path parent = dir.path() / "apps";
  fs::path app = parent / "orvane";
  std::string before;

  Installed() {
    install_app(app, "0.2.7");
    before = listing(app);
  }
  // Everything in the parent folder besides the app: leftovers.
  std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(parent)) {
      if (entry.path() != app) names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

std::string new_app_listing() {
  TempDir dir;
  install_app(dir.path() / "app", "0.2.8");
  return listing(dir.path() / "app");
}

TEST(Installer, LocatesTheAppFolderFromItsExecutable) {
  Installed s;
  EXPECT_EQ(installer::locate_app_folder(s.app / "orvane-desktop").value_or(""), s.app);
  // Started through a link, the app is still where the executable lives.
  fs::create_symlink(s.app / "orvane-desktop", s.dir.path() / "launcher");
  EXPECT_EQ(installer::locate_app_folder(s.dir.path() / "launcher").value_or(""), s.app);
  // A build folder is no installed app.
  write_file(s.dir.path() / "build/bin/orvane-desktop", "x");
  const auto build = installer::locate_app_folder(s.dir.path() / "build/bin/orvane-desktop");
  ASSERT_FALSE(build);
  EXPECT_EQ(build.error(), "could not locate the installed app: " + (s.dir.path() / "build/bin").string() +
                               " is not an installed app folder (it has no com.orvane.console.desktop.desktop)");
}

TEST(Installer, SwapsInTheNewAppAndLeavesNothingBehind) {
  for (bool exchange : {true, false}) {
    Installed s;
    const auto old_time = fs::last_write_time(s.app);
    const auto done = installer::install_in_place(s.app, bytes_of(tar_gz(app_entries("orvane-0.2.8", "0.2.8"))),
                                                  {.exchange = exchange});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(listing(s.app), new_app_listing()) << (exchange ? "exchange" : "move aside, move in");
    EXPECT_TRUE(s.beside().empty());
    EXPECT_GE(fs::last_write_time(s.app), old_time);
  }
}

TEST(Installer, ARefusedPackageLeavesTheInstalledAppUntouched) {
  const std::string whole = tar_gz(app_entries("orvane", "0.2.8"));
  const struct {
    const char* what;
    std::string package;
    const char* text;
  } cases[] = {
      {"missing app", tar_gz({{"docs", Entry::Dir}, {"docs/README", Entry::File, "x"}}),
       "binary for the current target not found in the archive"},
      {"truncated", whole.substr(0, whole.size() - 40), "the update archive could not be read: "},
      {"traversal", tar_gz({{"orvane/../../../escaped", Entry::File, "x"}}),
       "the update archive holds a path that leaves its folder: "},
      {"symlink escape", tar_gz({{"orvane/lib", Entry::Symlink, "../../../../etc"}}),
       "the update archive holds a link that leaves its folder: "},
  };
  for (const auto& c : cases) {
    Installed s;
    const auto done = installer::install_in_place(s.app, bytes_of(c.package));
    ASSERT_FALSE(done) << c.what;
    EXPECT_TRUE(done.error().starts_with(c.text)) << c.what << ": " << done.error();
    EXPECT_EQ(listing(s.app), s.before) << c.what;
    EXPECT_TRUE(s.beside().empty()) << c.what;
  }
}

TEST(Installer, RollsBackWhenTheNewAppCannotMoveIn) {
  Installed s;
  const auto package = bytes_of(tar_gz(app_entries("orvane", "0.2.8")));
  // The staged app disappears between the two moves: the previous app goes back.
  const auto done = installer::install_in_place(s.app, package,
                                                {.exchange = false, .after_move_aside = [&] {
                                                   for (const auto& entry : fs::directory_iterator(s.parent)) {
                                                     if (entry.path() != s.app) fs::remove_all(entry.path() / "unpacked");
                                                   }
                                                 }});
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("failed to move the new app into place: ")) << done.error();
  EXPECT_EQ(listing(s.app), s.before);
  EXPECT_TRUE(s.beside().empty());
}

TEST(Installer, SaysWhereThePreviousAppIsWhenItCannotGoBack) {
  Installed s;
  const auto package = bytes_of(tar_gz(app_entries("orvane", "0.2.8")));
  fs::path temp;
  // The staged app vanishes and a file takes the app's place: neither move works.
  const auto done = installer::install_in_place(s.app, package,
                                                {.exchange = false, .after_move_aside = [&] {
                                                   for (const auto& entry : fs::directory_iterator(s.parent)) {
                                                     if (entry.path() != s.app) temp = entry.path();
                                                   }
                                                   fs::remove_all(temp / "unpacked");
                                                   write_file(s.app, "in the way");
                                                 }});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "failed to install the update and to restore the previous app, which was left at " +
                              (temp / "previous").string());
  EXPECT_EQ(listing(temp / "previous"), s.before);  // kept, complete
}

TEST(Installer, CleansItsOwnLeftoversThatNoInstallationHolds) {
  Installed s;
  install_app(s.parent / ".orvane-update-orvane-stale1/unpacked/orvane", "0.2.8");
  fs::create_directories(s.parent / ".orvane-update-orvane-stale2");
  fs::create_directories(s.parent / ".orvane-update-orvane-busy01");
  // Another app folder's leftover may hold the only copy of that app.
  install_app(s.parent / ".orvane-update-other-abcdef/previous", "0.2.6");
  fs::create_directories(s.parent / ".orvane-update-orvane-x-abcdef");  // the app "orvane-x"'s
  fs::create_directories(s.parent / "someone-elses-folder");
  // Another installation holds its folder's lock.
  const int busy = ::open((s.parent / ".orvane-update-orvane-busy01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(busy, LOCK_EX | LOCK_NB), 0);
  installer::clean_leftovers(s.app);
  auto left = s.beside();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".orvane-update-orvane-busy01", ".orvane-update-orvane-x-abcdef",
                                            ".orvane-update-other-abcdef", "someone-elses-folder"}));
  ::close(busy);
  installer::clean_leftovers(s.app);
  left = s.beside();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".orvane-update-orvane-x-abcdef", ".orvane-update-other-abcdef",
                                            "someone-elses-folder"}));
  EXPECT_EQ(listing(s.app), s.before);
}

// The privileged step, with pkexec replaced by scripts that act as it does:
// the dismissed prompt exits 126; an authorised one runs the program (the
// tests run as the administrator already).
struct Privileged : Installed {
  fs::path dismissed = dir.path() / "pkexec-dismissed";
  fs::path authorised = dir.path() / "pkexec-authorised";
  Privileged() {
    write_file(dismissed, "#!/bin/sh\necho 'Error executing command as another user: Request dismissed' >&2\nexit 126\n",
               static_cast<fs::perms>(0755));
    write_file(authorised, "#!/bin/sh\nexec \"$@\"\n", static_cast<fs::perms>(0755));
    fs::copy_file(ORVANE_UPDATE_HELPER, app / "orvane-update-helper");
    before = listing(app);
  }
};

TEST(Installer, ADismissedPromptFailsWithTheAuthenticationText) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs an app folder that belongs to the administrator";
  Privileged s;
  const auto done =
      installer::install_with_privilege(s.dismissed, s.app, bytes_of(tar_gz(app_entries("o", "0.2.8"))), "sig");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Authentication failed or was cancelled");
  EXPECT_EQ(listing(s.app), s.before);
}

TEST(Installer, TheHelperChecksThePackageAgainAndInstalls) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs an app folder that belongs to the administrator";
  const fs::path dev_key = fs::path(ORVANE_DEV_UPDATE_KEYS) / "minisign.key";
  if (!fs::exists(dev_key)) GTEST_SKIP() << "this build has no development signing key";
  Privileged s;
  const fs::path package = s.dir.path() / "package.tar.gz";
  write_file(package, tar_gz(app_entries("orvane", "0.2.8")));
  const KeyPair keys{fs::path(ORVANE_DEV_UPDATE_KEYS) / "minisign.pub", dev_key};
  const std::string signature = sign(keys, package, "version:0.2.8");

  // A package that is not the signed one is refused by the helper itself.
  const auto forged = installer::install_with_privilege(s.authorised, s.app,
                                                        bytes_of(tar_gz(app_entries("orvane", "6.6.6"))), signature);
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error(), "The signature verification failed");
  EXPECT_EQ(listing(s.app), s.before);

  // The helper installs only into the folder it lives in.
  const fs::path output = s.dir.path() / "helper-output";
  EXPECT_NE(run(quoted(s.app / "orvane-update-helper") + " install " + quoted(s.parent) + " " + signature + " < " +
                quoted(package) + " > " + quoted(output)),
            0);
  EXPECT_EQ(read_file(output), "error: the update helper installs only into its own app folder\n");
  EXPECT_EQ(listing(s.app), s.before);

  const auto done = installer::install_with_privilege(s.authorised, s.app, bytes_of(read_file(package)), signature);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(s.app / "VERSION"), "0.2.8");
  EXPECT_TRUE(s.beside().empty());
}

TEST(Installer, PkexecThatCannotStartIsReported) {
  Installed s;
  fs::copy_file(ORVANE_UPDATE_HELPER, s.app / "orvane-update-helper");
  const auto done = installer::install_with_privilege((s.dir.path() / "no-such-pkexec").string(), s.app,
                                                      bytes_of("x"), "sig");
  ASSERT_FALSE(done);
  if (::geteuid() == 0) {
    EXPECT_TRUE(done.error().starts_with("could not run ")) << done.error();
  }
}

}  // namespace
