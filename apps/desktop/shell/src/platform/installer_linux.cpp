// Linux backend of the installer: the app is one folder, replaced by an
// atomic exchange of folders.
#include "platform/installer_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <orvane/log.hpp>

extern char** environ;

namespace orvane::platform {
namespace linux_installer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "orvane_updater";
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// mkdtemp's pattern: six characters after the prefix.
constexpr std::size_t kSuffixLength = 6;

std::string system_error(int error) { return std::strerror(error); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Temporary folders carry the name of the app folder they serve, so that an
// app cleans up only its own: another app's leftover may hold the only copy of
// that app, moved aside by an installation cut short between its two moves.
std::string temp_prefix(std::string_view app_name) { return std::string(kTempPrefix) + std::string(app_name) + "-"; }

bool is_temp_name(std::string_view name, std::string_view app_name) {
  const std::string prefix = temp_prefix(app_name);
  return name.starts_with(prefix) && name.size() == prefix.size() + kSuffixLength;
}

std::string random_suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kSuffixLength];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    for (auto& byte : bytes) byte = static_cast<unsigned char>(std::rand());
  }
  std::string suffix;
  for (unsigned char byte : bytes) suffix += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return suffix;
}

// The names in a folder, read through its descriptor.
std::vector<std::string> names_in(int folder) {
  std::vector<std::string> names;
  const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return names;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed), ::closedir);
  if (!listing) {
    ::close(listed);
    return names;
  }
  // A duplicated descriptor shares its offset: read from the start.
  ::rewinddir(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// Empties the folder `folder` without following any link in it: a link is
// removed, never what it points at.
bool empty_folder(int folder) {
  struct stat info {};
  // A folder without write permission for its owner keeps its entries.
  if (::fstat(folder, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(folder, info.st_mode | S_IRWXU);
  bool emptied = true;
  for (const std::string& name : names_in(folder)) {
    if (::unlinkat(folder, name.c_str(), 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      emptied = false;
      continue;
    }
    const UniqueFd inner(::openat(folder, name.c_str(), kFolderFlags));
    if (!inner.valid() || !empty_folder(inner.get()) || ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) {
      emptied = false;
    }
  }
  return emptied;
}

// Removes the folder `name` of `parent` whose descriptor is `folder`: its
// content, then the name, as long as the name still stands for that folder.
bool remove_folder(int parent, const std::string& name, int folder) {
  if (!empty_folder(folder)) return false;
  struct stat held {}, named {};
  if (::fstat(folder, &held) != 0 || ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(held, named)) {
    return false;
  }
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

// Takes the lock of a temporary folder without waiting; false when another
// installation holds it.
bool try_lock(int folder) { return ::flock(folder, LOCK_EX | LOCK_NB) == 0; }

// A temporary folder beside the app, locked while this object lives, and
// removed with everything in it unless `keep` is called.
class TempFolder {
 public:
  static Result<TempFolder> create(const AppFolder& app) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = temp_prefix(app.name) + random_suffix();
      if (::mkdirat(app.parent.get(), name.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        return fail(std::string(kNoTempFolder) + ": " + system_error(errno));
      }
      TempFolder folder(app, std::move(name));
      folder.fd_.reset(::openat(app.parent.get(), folder.name_.c_str(), kFolderFlags));
      struct stat info {};
      // Not the folder just made (it was swapped for a link meanwhile): nothing is done in it.
      if (!folder.fd_.valid() || ::fstat(folder.fd_.get(), &info) != 0 || info.st_uid != ::geteuid() ||
          !try_lock(folder.fd_.get())) {
        const int error = folder.fd_.valid() ? EBUSY : errno;
        folder.keep_ = !folder.fd_.valid();
        return fail(std::string(kNoTempFolder) + ": " + system_error(error));
      }
      if (info.st_dev != app.info.st_dev) return fail(std::string(kOtherMountPoint));
      return folder;
    }
    return fail(std::string(kNoTempFolder) + ": " + system_error(EEXIST));
  }
  TempFolder(TempFolder&& other) noexcept
      : app_(other.app_), name_(std::move(other.name_)), fd_(std::move(other.fd_)), keep_(other.keep_) {
    other.keep_ = true;
  }
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder() {
    if (keep_ || !fd_.valid()) return;
    if (!remove_folder(app_->parent.get(), name_, fd_.get())) {
      log::event(log::Level::Warn, kLogTarget, "could not remove a temporary folder of the update",
                 {{"path", path().string()}});
    }
  }
  int fd() const { return fd_.get(); }
  fs::path path() const { return app_->path.parent_path() / name_; }
  void keep() { keep_ = true; }

 private:
  TempFolder(const AppFolder& app, std::string name) : app_(&app), name_(std::move(name)) {}
  const AppFolder* app_;
  std::string name_;
  UniqueFd fd_;
  bool keep_ = false;
};

// Moves the installed app aside and the new one in; puts the installed one
// back when the second move fails.
Result<std::monostate> move_aside_and_in(const AppFolder& app, int staged_parent, const std::string& staged_name,
                                         TempFolder& temp, const SwapOptions& options) {
  if (::renameat(app.parent.get(), app.name.c_str(), temp.fd(), "previous") != 0) {
    return fail("failed to move the installed app aside: " + system_error(errno));
  }
  if (options.after_move_aside) options.after_move_aside();
  if (::renameat(staged_parent, staged_name.c_str(), app.parent.get(), app.name.c_str()) == 0) {
    return std::monostate{};
  }
  const int move_in_error = errno;
  if (::renameat(temp.fd(), "previous", app.parent.get(), app.name.c_str()) == 0) {
    return fail("failed to move the new app into place: " + system_error(move_in_error));
  }
  temp.keep();
  return fail(std::string(kNotRestored) + (temp.path() / "previous").string());
}

bool administrators_alone(const struct stat& info) {
  return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

Result<fs::path> locate_app_folder(const fs::path& executable) {
  std::error_code error;
  const fs::path resolved = fs::canonical(executable, error);
  if (error) return fail("could not locate the installed app: " + error.message());
  const fs::path folder = resolved.parent_path();
  if (!fs::is_regular_file(folder / kDesktopEntrySource, error) || folder.parent_path() == folder) {
    return fail("could not locate the installed app: " + folder.string() +
                " is not an installed app folder (it has no " + std::string(kDesktopEntrySource) + ")");
  }
  return folder;
}

Result<AppFolder> open_app_folder(const fs::path& app) {
  AppFolder opened;
  opened.path = app;
  opened.name = app.filename().string();
  if (opened.name.empty() || opened.name == "." || opened.name == "..") {
    return fail("could not read the installed app: " + app.string() + " names no folder");
  }
  opened.parent.reset(::open(app.parent_path().c_str(), kFolderFlags));
  if (!opened.parent.valid() || ::fstat(opened.parent.get(), &opened.parent_info) != 0) {
    return fail("could not read the installed app: " + system_error(errno));
  }
  opened.folder.reset(::openat(opened.parent.get(), opened.name.c_str(), kFolderFlags));
  if (!opened.folder.valid() || ::fstat(opened.folder.get(), &opened.info) != 0) {
    return fail("could not read the installed app: " + system_error(errno));
  }
  return opened;
}

Result<std::monostate> only_administrator_may_change(const AppFolder& app) {
  if (!administrators_alone(app.parent_info)) {
    return fail("The folder " + app.path.parent_path().string() +
                " that holds the app may be changed by others than the administrator, so the update is not "
                "installed there.");
  }
  if (!administrators_alone(app.info)) {
    return fail("The app folder " + app.path.string() +
                " may be changed by others than the administrator, so the update is not installed there.");
  }
  return std::monostate{};
}

Result<UniqueFd> anonymous_file(int folder) {
  UniqueFd file(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.valid()) return file;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return fail("could not store the update package: " + system_error(errno));
  }
  // No O_TMPFILE here: a named file, removed at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = ".orvane-package-" + random_suffix();
    file.reset(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid() && errno == EEXIST) continue;
    if (!file.valid()) break;
    ::unlinkat(folder, name.c_str(), 0);
    return file;
  }
  return fail("could not store the update package: " + system_error(errno));
}

Result<std::monostate> install_in_place(const AppFolder& app, const StageApp& stage, const SwapOptions& options) {
  clean_leftovers(app);

  // A new temporary folder on the app's file system, and the new app in it.
  auto temp = TempFolder::create(app);
  if (!temp) return fail(temp.error());
  if (::mkdirat(temp->fd(), "unpacked", 0755) != 0) {
    return fail(std::string(kNoTempFolder) + ": " + system_error(errno));
  }
  const UniqueFd unpacked(::openat(temp->fd(), "unpacked", kFolderFlags));
  if (!unpacked.valid()) return fail(std::string(kNoTempFolder) + ": " + system_error(errno));
  auto staged_path = stage(unpacked.get(), kExecutableName);
  if (!staged_path) return fail(staged_path.error());

  // The staged app: its folder, and where it sits (in "unpacked", or "unpacked" itself).
  const bool at_top = staged_path->empty();
  const int staged_parent = at_top ? temp->fd() : unpacked.get();
  const std::string staged_name = at_top ? "unpacked" : *staged_path;
  const UniqueFd staged(::openat(staged_parent, staged_name.c_str(), kFolderFlags));
  if (!staged.valid() || ::fchmod(staged.get(), app.info.st_mode & 07777) != 0) {
    return fail("could not prepare the new app: " + system_error(errno));
  }

  // The app's name must still stand for the folder opened at the start.
  struct stat named {};
  if (::fstatat(app.parent.get(), app.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(named, app.info)) {
    return fail("the installed app at " + app.path.string() + " changed while the update was being installed");
  }

  // The exchange: after it, the app's name holds the new app and the staged
  // name the previous one. File systems without it move aside and move in.
  bool exchanged = false;
  if (options.exchange) {
    if (::renameat2(staged_parent, staged_name.c_str(), app.parent.get(), app.name.c_str(), RENAME_EXCHANGE) == 0) {
      exchanged = true;
    } else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return fail("failed to move the new app into place: " + system_error(errno));
    }
  }
  if (!exchanged) {
    auto moved = move_aside_and_in(app, staged_parent, staged_name, *temp, options);
    if (!moved) return fail(moved.error());
  }

  // A new modification time tells launchers and icon caches the app changed.
  ::futimens(staged.get(), nullptr);
  return std::monostate{};  // the temporary folder, with the previous app, goes now
}

void clean_leftovers(const AppFolder& app) {
  struct stat info {};
  const bool app_missing = ::fstatat(app.parent.get(), app.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
                           errno == ENOENT;
  for (const std::string& name : names_in(app.parent.get())) {
    if (!is_temp_name(name, app.name)) continue;
    const UniqueFd folder(::openat(app.parent.get(), name.c_str(), kFolderFlags));
    if (!folder.valid() || !try_lock(folder.get())) continue;  // a link, or an installation is using it
    if (app_missing && ::renameat(folder.get(), "previous", app.parent.get(), app.name.c_str()) == 0) {
      log::event(log::Level::Warn, kLogTarget, "put back the app that an earlier installation had moved aside",
                 {{"path", app.path.string()}});
    }
    if (remove_folder(app.parent.get(), name, folder.get())) {
      log::event(log::Level::Info, kLogTarget, "removed what an earlier installation left",
                 {{"path", (app.path.parent_path() / name).string()}});
    }
  }
}

void clean_leftovers(const fs::path& app) {
  AppFolder opened;
  opened.path = app;
  opened.name = app.filename().string();
  opened.parent.reset(::open(app.parent_path().c_str(), kFolderFlags));
  if (!opened.parent.valid() || opened.name.empty()) return;
  clean_leftovers(opened);
}

bool needs_privilege(const fs::path& app) {
  return ::access(app.parent_path().c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM);
}

Result<std::monostate> install_with_privilege(const std::string& pkexec, const fs::path& app,
                                              const SignedPackage& package) {
  // The helper runs as the administrator: it must be the administrator's own,
  // in a folder only the administrator may change. (The helper checks again,
  // through its own descriptors; this spares a prompt that could only fail.)
  const fs::path helper = app / kHelperName;
  const auto owned_by_admin = [](const fs::path& path, bool directory) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && (directory ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode)) &&
           administrators_alone(info);
  };
  if (!owned_by_admin(app, true) || !owned_by_admin(helper, false)) {
    return fail("this user may not change " + app.string() +
                ", and its update helper is missing or not the administrator's own");
  }
  if (!owned_by_admin(app.parent_path(), true)) {
    return fail("The folder " + app.parent_path().string() +
                " that holds the app may be changed by others than the administrator, so the update is not "
                "installed there.");
  }

  // The package travels on the helper's standard input, read from its start.
  if (::lseek(package.file, 0, SEEK_SET) != 0) {
    return fail("could not pass the update to its helper: " + system_error(errno));
  }
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return fail("could not start the update helper: " + system_error(errno));
  UniqueFd output_read(pipe_ends[0]);
  UniqueFd output_write(pipe_ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, package.file, 0);
  posix_spawn_file_actions_adddup2(&actions, output_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, output_write.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> args{pkexec, helper.string(), "install", app.string(), std::string(package.signature),
                                std::string(package.version)};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, pkexec.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  output_write.reset();
  if (spawned != 0) return fail("could not run " + pkexec + " to install the update: " + system_error(spawned));

  std::string output;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(output_read.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output.size() < 65536) output.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::monostate{};

  // The helper reports its failure on one line beginning "error: ".
  const std::size_t marker = output.rfind("error: ");
  if (marker != std::string::npos && WIFEXITED(status) && WEXITSTATUS(status) == 1) {
    std::string text = output.substr(marker + 7);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return fail(text);
  }
  // pkexec: 126 when the prompt was dismissed, 127 when not authorised.
  log::event(log::Level::Warn, kLogTarget, "the privileged update step did not run",
             {{"status", std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)}, {"output", output}});
  return fail(std::string(kAuthenticationFailed));
}

}  // namespace linux_installer

namespace {

// The temporary folder of this user's files.
Result<UniqueFd> temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  UniqueFd folder(::open(tmpdir && *tmpdir ? tmpdir : "/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) folder.reset(::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return fail("could not store the update package: " + std::string(std::strerror(errno)));
  return folder;
}

class LinuxInstaller final : public Installer {
 public:
  explicit LinuxInstaller(InstallerSettings settings) : settings_(std::move(settings)) {}

  Result<UniqueFd> package_file() override {
    // Beside the staging folder when this user stages the update; the
    // privileged helper keeps its own copy beside the app.
    auto app = linux_installer::locate_app_folder(settings_.executable);
    if (app && !linux_installer::needs_privilege(*app)) {
      const UniqueFd parent(::open(app->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (parent.valid()) {
        if (auto file = linux_installer::anonymous_file(parent.get())) return file;
      }
    }
    auto folder = temporary_folder();
    if (!folder) return fail(folder.error());
    return linux_installer::anonymous_file(folder->get());
  }

  Result<std::monostate> install(const StageApp& stage, const SignedPackage& package) override {
    auto app = linux_installer::locate_app_folder(settings_.executable);
    if (!app) return fail(app.error());
    if (linux_installer::needs_privilege(*app)) {
      return linux_installer::install_with_privilege(settings_.pkexec, *app, package);
    }
    auto opened = linux_installer::open_app_folder(*app);
    if (!opened) return fail(opened.error());
    return linux_installer::install_in_place(*opened, stage);
  }

  void clean_leftovers() override {
    auto app = linux_installer::locate_app_folder(settings_.executable);
    if (app && !linux_installer::needs_privilege(*app)) linux_installer::clean_leftovers(*app);
  }

 private:
  InstallerSettings settings_;
};

}  // namespace

std::unique_ptr<Installer> make_installer(InstallerSettings settings) {
  return std::make_unique<LinuxInstaller>(std::move(settings));
}

std::string running_executable() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace orvane::platform
