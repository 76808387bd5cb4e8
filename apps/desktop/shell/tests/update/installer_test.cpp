// The Linux installer: the app folder is replaced whole or not at all.
#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include "platform/installer.hpp"
#include "platform/installer_linux.hpp"
#include "support.hpp"
#include "update/package_archive.hpp"

namespace {

using namespace update_test;
namespace installer = orvane::platform::linux_installer;

// Stages `package` as the app would once it has verified it: unpacked, the
// app found, its links resolved.
orvane::platform::StageApp unpacking(const std::string& package) {
  // Captures the package by value, because the stage function is called later, inside the
  // installation. Each call puts the bytes into a new file. The descriptor from file_with is a
  // temporary that lives until unpack_package has returned.
  return [package](int staging, std::string_view executable_name) -> orvane::Result<std::string> {
    auto unpacked = orvane::update::unpack_package(file_with(package).get(), staging);
    if (!unpacked) return orvane::fail(unpacked.error());
    // The three steps depend on each other: the app can only be found once the package is
    // unpacked, and the links are judged against the app folder found here. The first failure ends
    // staging and becomes the error of the installation.
    auto app = orvane::update::find_unpacked_app(staging, executable_name);
    if (!app) return app;
    auto links = orvane::update::check_links(staging, *app);
    if (!links) return orvane::fail(links.error());
    return app;
  };
}

orvane::Result<std::monostate> install_in_place(const fs::path& app, const std::string& package,
                                                const installer::SwapOptions& options = {}) {
  // `opened` must outlive the installation, which works on the opened folder rather than on the
  // path. A folder that cannot be opened gives its own error, and nothing is staged.
  auto opened = installer::open_app_folder(app);
  if (!opened) return orvane::fail(opened.error());
  return installer::install_in_place(*opened, unpacking(package), options);
}

// An installed app at 0.2.7 in <tmp>/apps/orvane, and packages to put over it.
struct Installed {
  // Has to stay the first member: `parent` and `app` are initialised from it, and members are
  // built in the order of their declaration.
  TempDir dir;
  fs::path parent = dir.path() / "apps";
  fs::path app = parent / "orvane";
  // What listing() gave for the untouched app. Tests compare it with a later listing to show that
  // a refused update changed nothing.
  std::string before;

  Installed() {
    install_app(app, "0.2.7");
    before = listing(app);
  }
  // Everything in the parent folder besides the app: leftovers.
  std::vector<std::string> beside() const {
    // The iterator promises no order, so a test that compares several names has to sort them
    // first. Names that begin with a dot are included, which matters because the installer's
    // temporary folders have such names.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(parent)) {
      if (entry.path() != app) names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

// The expected result of an update, made by installing 0.2.8 directly into a folder of its own.
// Comparing it with the updated app works only as long as listing() does not depend on where the
// folder is or what it is called.
std::string new_app_listing() {
  TempDir dir;
  install_app(dir.path() / "app", "0.2.8");
  return listing(dir.path() / "app");
}

TEST(Installer, LocatesTheAppFolderFromItsExecutable) {
  Installed s;
  // On failure value_or("") yields an empty path, so the check fails with a readable message and a
  // missing value is never read.
  EXPECT_EQ(installer::locate_app_folder(s.app / "orvane-desktop").value_or(""), s.app);
  // Started through a link, the app is still where the executable lives.
  fs::create_symlink(s.app / "orvane-desktop", s.dir.path() / "launcher");
  // The link lies in the temporary folder, outside the app. Taking the link's own folder would
  // give that folder and not s.app, so the link has to be resolved first.
  EXPECT_EQ(installer::locate_app_folder(s.dir.path() / "launcher").value_or(""), s.app);
  // A build folder is no installed app.
  write_file(s.dir.path() / "build/bin/orvane-desktop", "x");
  const auto build = installer::locate_app_folder(s.dir.path() / "build/bin/orvane-desktop");
  ASSERT_FALSE(build);
  EXPECT_EQ(build.error(), "could not locate the installed app: " + (s.dir.path() / "build/bin").string() +
                               " is not an installed app folder (it has no com.orvane.console.desktop.desktop)");
}

TEST(Installer, SwapsInTheNewAppAndLeavesNothingBehind) {
  // Runs both ways of swapping, the exchange and the two separate moves, each on a fresh
  // installation. They must end in the same state. The package's top folder is called orvane-0.2.8
  // while the app stays in orvane, so the name inside the archive does not decide where the app
  // ends up.
  for (bool exchange : {true, false}) {
    Installed s;
    const auto old_time = fs::last_write_time(s.app);
    const auto done =
        install_in_place(s.app, tar_gz(app_entries("orvane-0.2.8", "0.2.8")), {.exchange = exchange});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(listing(s.app), new_app_listing()) << (exchange ? "exchange" : "move aside, move in");
    EXPECT_TRUE(s.beside().empty());
    // The folder's time must not go backwards when the unpacked app takes its place. Equal times
    // pass, since both can fall into the same tick of the file system's clock.
    EXPECT_GE(fs::last_write_time(s.app), old_time);
  }
}

TEST(Installer, ARefusedPackageLeavesTheInstalledAppUntouched) {
  // A good package, which the truncated case cuts by 40 bytes. A gzip stream ends in an 8-byte
  // trailer, so the cut takes the trailer and some of the compressed data before it.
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
      {"symlink escape", tar_gz([] {
         auto entries = app_entries("orvane", "0.2.8");
         // A relative link is resolved from the folder that holds it, here orvane/. Four steps up
         // from there lead far out of the unpacked tree.
         entries.push_back({"orvane/lib", Entry::Symlink, "../../../../etc"});
         return entries;
       }()),
       "the update archive holds a link that leaves its folder: "},
      {"a link to the app's parent", tar_gz([] {
         auto entries = app_entries("orvane", "0.2.8");
         // From orvane/ the target .. is the folder that holds the app. That is still inside the
         // staging folder, yet it is refused: the limit for links is the app folder itself,
         // because only that folder is moved into place.
         entries.push_back({"orvane/up", Entry::Symlink, ".."});
         return entries;
       }()),
       "the update archive holds a link that leaves its folder: orvane/up -> .."},
  };
  // Each case gets its own installation, so what one package does cannot hide or cause a failure
  // in the next. Besides the error text, the app must be unchanged and no temporary folder may
  // remain.
  for (const auto& c : cases) {
    Installed s;
    const auto done = install_in_place(s.app, c.package);
    ASSERT_FALSE(done) << c.what;
    EXPECT_TRUE(done.error().starts_with(c.text)) << c.what << ": " << done.error();
    EXPECT_EQ(listing(s.app), s.before) << c.what;
    EXPECT_TRUE(s.beside().empty()) << c.what;
  }
}

// Needs exchange = false, because only the two separate moves leave a moment in which the old app
// is aside and the new one is not yet in. The after_move_aside callback runs in that moment.
TEST(Installer, RollsBackWhenTheNewAppCannotMoveIn) {
  Installed s;
  const auto package = tar_gz(app_entries("orvane", "0.2.8"));
  // The staged app disappears between the two moves: the previous app goes back.
  const auto done = install_in_place(s.app, package,
                                                {.exchange = false, .after_move_aside = [&] {
                                                   // The app's own path is skipped, so what is found
                                                   // here is the installer's temporary folder. Only its
                                                   // "unpacked" part is deleted. The previous app waits
                                                   // in the same folder, and deleting the whole of it
                                                   // would leave nothing to roll back to.
                                                   for (const auto& entry : fs::directory_iterator(s.parent)) {
                                                     if (entry.path() != s.app) fs::remove_all(entry.path() / "unpacked");
                                                   }
                                                 }});
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("failed to move the new app into place: ")) << done.error();
  EXPECT_EQ(listing(s.app), s.before);
  EXPECT_TRUE(s.beside().empty());
}

// The worst case of the two moves: the new app cannot go in and the old one cannot go back. The
// installer then has to keep its temporary folder, which now holds the only copy of the app, and
// name the place in its error.
TEST(Installer, SaysWhereThePreviousAppIsWhenItCannotGoBack) {
  Installed s;
  const auto package = tar_gz(app_entries("orvane", "0.2.8"));
  // Filled in by the callback, since the name of the temporary folder is not known beforehand. The
  // checks after the installation need it to find the previous app.
  fs::path temp;
  // The staged app vanishes and a file takes the app's place: neither move works.
  const auto done = install_in_place(s.app, package,
                                                {.exchange = false, .after_move_aside = [&] {
                                                   for (const auto& entry : fs::directory_iterator(s.parent)) {
                                                     if (entry.path() != s.app) temp = entry.path();
                                                   }
                                                   fs::remove_all(temp / "unpacked");
                                                   // A folder cannot be renamed onto a regular file, so
                                                   // this file makes the way back fail as well.
                                                   write_file(s.app, "in the way");
                                                 }});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "failed to install the update and to restore the previous app, which was left at " +
                              (temp / "previous").string());
  EXPECT_EQ(listing(temp / "previous"), s.before);  // kept, complete

  // The next start puts it back once the way is clear.
  fs::remove(s.app);
  // Works only after the file has been removed, since the restore needs the app's path to be free.
  // The cleanup moves "previous" back to that path before it drops the temporary folder. Deleting
  // leftovers without this step would destroy the app.
  installer::clean_leftovers(s.app);
  EXPECT_EQ(listing(s.app), s.before);
  EXPECT_TRUE(s.beside().empty());
}

// The package is downloaded into a file no one else can see, on the app's
// file system, so that nothing is left when the download fails or the app ends.
TEST(Installer, ThePackageGoesToAnAnonymousFileBesideTheApp) {
  Installed s;
  const auto app_installer = orvane::platform::make_installer({(s.app / "orvane-desktop").string()});
  auto file = app_installer->package_file();
  ASSERT_TRUE(file) << file.error();
  struct stat info {}, parent {};
  ASSERT_EQ(::fstat(file->get(), &info), 0);
  ASSERT_EQ(::stat(s.parent.c_str(), &parent), 0);
  // No links means that no folder holds a name for the file. The system frees it once the last
  // descriptor is closed, even if the process is killed.
  EXPECT_EQ(info.st_nlink, 0u);
  // Compared with the folder that holds the app, which is where the anonymous file is meant to
  // live.
  EXPECT_EQ(info.st_dev, parent.st_dev);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(s.beside().empty());

  // Not an installed app (a build folder): the temporary folder serves.
  const auto build_installer = orvane::platform::make_installer({(s.dir.path() / "build/orvane-desktop").string()});
  // Nothing exists at this path, so no app folder can be located from it. The call must still hand
  // out a file and not fail.
  EXPECT_TRUE(build_installer->package_file());
}

// Sets up one folder for each rule of the cleanup: stale folders of this app go, while locked
// ones, those of other apps and unrelated folders stay.
TEST(Installer, CleansItsOwnLeftoversThatNoInstallationHolds) {
  Installed s;
  install_app(s.parent / ".orvane-update-orvane-stale1/unpacked/orvane", "0.2.8");
  fs::create_directories(s.parent / ".orvane-update-orvane-stale2");
  fs::create_directories(s.parent / ".orvane-update-orvane-busy01");
  // Another app folder's leftover may hold the only copy of that app.
  install_app(s.parent / ".orvane-update-other-abcdef/previous", "0.2.6");
  // Begins with the same ".orvane-update-orvane-" as this app's own leftovers, so a test of the
  // prefix alone would delete it. What follows is "x-abcdef", eight characters, where this app's
  // leftovers have six, as in "stale1".
  fs::create_directories(s.parent / ".orvane-update-orvane-x-abcdef");  // the app "orvane-x"'s
  fs::create_directories(s.parent / "someone-elses-folder");
  // Another installation holds its folder's lock.
  const int busy = ::open((s.parent / ".orvane-update-orvane-busy01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A flock lock belongs to the open file description, so it also shuts out a second open of the
  // folder within the same process. That lets one test play both installations. LOCK_NB turns an
  // unexpected holder into a failure instead of a hang.
  ASSERT_EQ(::flock(busy, LOCK_EX | LOCK_NB), 0);
  installer::clean_leftovers(s.app);
  auto left = s.beside();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".orvane-update-orvane-busy01", ".orvane-update-orvane-x-abcdef",
                                            ".orvane-update-other-abcdef", "someone-elses-folder"}));
  ::close(busy);
  // Closing the descriptor has released the lock, so the same folder now counts as stale and goes.
  // The other three stay, which shows that they were not kept because of a lock.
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
    // Exits without running its arguments, so the helper is not started in the tests that use this
    // script.
    write_file(dismissed, "#!/bin/sh\necho 'Error executing command as another user: Request dismissed' >&2\nexit 126\n",
               static_cast<fs::perms>(0755));
    // exec replaces the shell with the given program, which therefore keeps the script's standard
    // input and output, and its exit status reaches the caller unchanged.
    write_file(authorised, "#!/bin/sh\nexec \"$@\"\n", static_cast<fs::perms>(0755));
    fs::copy_file(ORVANE_UPDATE_HELPER, app / "orvane-update-helper");
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    // Taken again because the helper has been added since the base class made its listing. With
    // the old one, each check for an untouched app would fail.
    before = listing(app);
  }
};

TEST(Installer, ADismissedPromptFailsWithTheAuthenticationText) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs an app folder that belongs to the administrator (run as root)";
  Privileged s;
  const auto package = file_with(tar_gz(app_entries("o", "0.2.8")));
  // "sig" is no real signature, which does not matter here: the prompt ends with 126 before
  // anything looks at it. That status alone selects the text expected below, and the script's own
  // message does not appear in it.
  const auto done = installer::install_with_privilege(s.dismissed, s.app, {package.get(), "sig", "0.2.8"});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Authentication failed or was cancelled");
  EXPECT_EQ(listing(s.app), s.before);
}

// The helper checks the package as the app does: the key compiled into it,
// a signature for the announced version, newer than the version it belongs
// to (the build's, ORVANE_BUILD_VERSION); and it works only in its own folder,
// in a folder only the administrator may change.
TEST(Installer, TheHelperVerifiesAsTheAppDoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as the administrator only (run as root)";
  const fs::path dev_key = fs::path(ORVANE_DEV_UPDATE_KEYS) / "minisign.key";
  if (!fs::exists(dev_key)) GTEST_SKIP() << "this build has no development signing key";
  const KeyPair keys{fs::path(ORVANE_DEV_UPDATE_KEYS) / "minisign.pub", dev_key};
  const std::string installed = ORVANE_BUILD_VERSION;

  const struct {
    const char* what;
    std::string announced;
    std::string trusted_comment;
    std::string refusal;  // the start of the helper's text; empty: installs
    // Runs after the package has been written and signed, so it can spoil exactly one thing: the
    // signature, the package or the permissions of a folder. Cases without it differ only in the
    // versions they name.
    std::function<void(Privileged&, std::string& signature)> arrange = {};
  } cases[] = {
      {"another version", "99.0.0", "version:99.0.1",
       "The update was signed for version 99.0.1 but the update endpoint announced version 99.0.0."},
      {"an older version", "0.0.1", "version:0.0.1",
       "The update was signed for version 0.0.1, which is not newer than the installed version " + installed},
      {"the installed version", installed, "version:" + installed,
       "The update was signed for version " + installed + ", which is not newer"},
      {"no version", "99.0.0", "timestamp:1\tfile:p.tar.gz",
       "The update's signature does not name the version it was made for"},
      {"another key", "99.0.0", "version:99.0.0", "The signature was created with a different key than the one provided",
       [](Privileged& s, std::string& signature) {
         // Signs the same package with the same comment but another key, so that the key is the
         // only thing wrong.
         signature = sign(make_keys(s.dir.path(), "other"), s.dir.path() / "package.tar.gz", "version:99.0.0");
       }},
      {"a package that is not the signed one", "99.0.0", "version:99.0.0", "The signature verification failed",
       [](Privileged& s, std::string&) { write_file(s.dir.path() / "package.tar.gz", tar_gz(app_entries("orvane", "6.6.6"))); }},
      {"a parent others may change", "99.0.0", "version:99.0.0", "The folder ",
       [](Privileged& s, std::string&) { fs::permissions(s.parent, static_cast<fs::perms>(0777)); }},
      {"an app folder others may change", "99.0.0", "version:99.0.0", "The app folder ",
       [](Privileged& s, std::string&) { fs::permissions(s.app, static_cast<fs::perms>(0775)); }},
      {"a newer version", "99.0.0", "version:99.0.0", ""},
  };
  for (const auto& c : cases) {
    Privileged s;
    const fs::path package = s.dir.path() / "package.tar.gz";
    write_file(package, tar_gz(app_entries("orvane", "99.0.0")));
    std::string signature = sign(keys, package, c.trusted_comment);
    if (c.arrange) c.arrange(s, signature);
    // Taken after the arrangement, so that the comparison starts from the state the helper
    // actually meets, changed permissions included.
    s.before = listing(s.app);
    // Lies in the temporary folder beside "apps" and not inside it, as the package does, so
    // beside() does not count either as a leftover.
    const fs::path output = s.dir.path() / "helper-output";
    // The helper takes the folder, the signature and the announced version as arguments and reads
    // the package from its standard input. The paths are quoted for the shell.
    const int status = run(quoted(s.app / "orvane-update-helper") + " install " + quoted(s.app) + " " + signature +
                           " " + c.announced + " < " + quoted(package) + " > " + quoted(output));
    if (c.refusal.empty()) {
      EXPECT_EQ(status, 0) << c.what << ": " << read_file(output);
      EXPECT_EQ(read_file(s.app / "VERSION"), "99.0.0") << c.what;
      EXPECT_TRUE(s.beside().empty()) << c.what;
      continue;
    }
    EXPECT_NE(status, 0) << c.what;
    // The refusals are read from standard output, where each begins with "error: ". Only the start
    // is compared, as some of the expected texts are cut short on purpose.
    EXPECT_TRUE(read_file(output).starts_with("error: " + c.refusal)) << c.what << ": " << read_file(output);
    EXPECT_EQ(listing(s.app), s.before) << c.what;
    EXPECT_TRUE(s.beside().empty()) << c.what;
  }
}

TEST(Installer, TheHelperInstallsThroughThePromptOnlyIntoItsOwnFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as the administrator only (run as root)";
  const fs::path dev_key = fs::path(ORVANE_DEV_UPDATE_KEYS) / "minisign.key";
  if (!fs::exists(dev_key)) GTEST_SKIP() << "this build has no development signing key";
  Privileged s;
  const fs::path package = s.dir.path() / "package.tar.gz";
  write_file(package, tar_gz(app_entries("orvane", "99.0.0")));
  const KeyPair keys{fs::path(ORVANE_DEV_UPDATE_KEYS) / "minisign.pub", dev_key};
  const std::string signature = sign(keys, package, "version:99.0.0");

  // Pointed at another folder, the helper refuses.
  const fs::path output = s.dir.path() / "helper-output";
  // Signature, version and package are all good and would install into s.app, so the folder
  // argument is the only reason to refuse.
  EXPECT_NE(run(quoted(s.app / "orvane-update-helper") + " install " + quoted(s.parent) + " " + signature +
                " 99.0.0 < " + quoted(package) + " > " + quoted(output)),
            0);
  EXPECT_EQ(read_file(output), "error: the update helper installs only into its own app folder\n");
  EXPECT_EQ(listing(s.app), s.before);

  const auto file = file_with(read_file(package));
  // The whole privileged path in one call: the authorising script starts the helper, which
  // verifies the package and swaps the app. The new VERSION can only come from a helper that ran
  // to its end.
  const auto done = installer::install_with_privilege(s.authorised, s.app, {file.get(), signature, "99.0.0"});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(s.app / "VERSION"), "99.0.0");
  EXPECT_TRUE(s.beside().empty());
}

// The prompt is not even shown when the helper would refuse the folder.
TEST(Installer, NoPromptForAFolderOthersMayChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs folders that belong to the administrator (run as root)";
  Privileged s;
  // Write permission for the group is enough for a refusal, even though the app folder itself is
  // unchanged: whoever can write to the parent can rename or replace the app in it.
  fs::permissions(s.parent, static_cast<fs::perms>(0775));
  const auto package = file_with("x");
  const auto done = installer::install_with_privilege(s.authorised, s.app, {package.get(), "sig", "99.0.0"});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "The folder " + s.parent.string() +
                              " that holds the app may be changed by others than the administrator, so the update is "
                              "not installed there.");
}

// Uses the plain installation and adds only the helper, since a pkexec that does not exist needs
// no script.
TEST(Installer, PkexecThatCannotStartIsReported) {
  Installed s;
  fs::copy_file(ORVANE_UPDATE_HELPER, s.app / "orvane-update-helper");
  fs::permissions(s.dir.path(), static_cast<fs::perms>(0755));
  const auto package = file_with("x");
  const auto done = installer::install_with_privilege((s.dir.path() / "no-such-pkexec").string(), s.app,
                                                      {package.get(), "sig", "0.2.8"});
  ASSERT_FALSE(done);
  // The installation must fail for every user, but the text is checked only for the administrator.
  // Otherwise the folders belong to the user who runs the tests, and the rule about their owner
  // may refuse them first.
  if (::geteuid() == 0) {
    EXPECT_TRUE(done.error().starts_with("could not run ")) << done.error();
  }
}

}  // namespace
