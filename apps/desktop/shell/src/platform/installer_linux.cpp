// Linux backend of the installer: the app is one folder, replaced by an
// atomic exchange of folders.
#include "platform/installer_linux.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <orvane/log.hpp>

#include "platform/installer.hpp"
#include "update/package_archive.hpp"

extern char** environ;

namespace orvane::platform {
namespace linux_installer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "orvane_updater";

std::string system_error(int error) { return std::strerror(error); }

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Temporary folders carry the name of the app folder they serve, so that an
// app cleans up only its own: another app's leftover may hold the only copy of
// that app, moved aside by an installation cut short between its two moves.
std::string temp_prefix(const fs::path& app) { return std::string(kTempPrefix) + app.filename().string() + "-"; }

// Takes the lock of a temporary folder without waiting; an invalid Fd when
// another installation holds it.
Fd try_lock(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return Fd();
  return fd;
}

// A temporary folder beside the app, locked while this object lives, and
// removed with everything in it unless `keep` is called.
class TempFolder {
 public:
  static Result<TempFolder> create(const fs::path& app) {
    std::string pattern = (app.parent_path() / (temp_prefix(app) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return fail(std::string(kNoTempFolder) + ": " + system_error(errno));
    TempFolder folder{fs::path(pattern)};
    folder.lock_ = try_lock(folder.path_);
    if (folder.lock_.get() < 0) return fail(std::string(kNoTempFolder) + ": " + system_error(errno));
    return folder;
  }
  TempFolder(TempFolder&& other) noexcept
      : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)), keep_(other.keep_) {}
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder() {
    if (path_.empty() || keep_) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  explicit TempFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
  Fd lock_;
  bool keep_ = false;
};

// Moves the installed app aside and the new one in; puts the installed one
// back when the second move fails.
Result<std::monostate> move_aside_and_in(const fs::path& app, const fs::path& staged, TempFolder& temp,
                                         const SwapOptions& options) {
  const fs::path previous = temp.path() / "previous";
  if (::rename(app.c_str(), previous.c_str()) != 0) {
    return fail("failed to move the installed app aside: " + system_error(errno));
  }
  if (options.after_move_aside) options.after_move_aside();
  if (::rename(staged.c_str(), app.c_str()) == 0) return std::monostate{};
  const int move_in_error = errno;
  if (::rename(previous.c_str(), app.c_str()) == 0) {
    return fail("failed to move the new app into place: " + system_error(move_in_error));
  }
  temp.keep();
  return fail(std::string(kNotRestored) + previous.string());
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

Result<std::monostate> install_in_place(const fs::path& app, std::span<const std::uint8_t> package,
                                        const SwapOptions& options) {
  clean_leftovers(app);

  // A new temporary folder on the app's file system.
  auto temp = TempFolder::create(app);
  if (!temp) return fail(temp.error());
  struct stat app_stat {}, temp_stat {};
  if (::stat(app.c_str(), &app_stat) != 0) return fail("could not read the installed app: " + system_error(errno));
  if (::stat(temp->path().c_str(), &temp_stat) != 0 || temp_stat.st_dev != app_stat.st_dev) {
    return fail(std::string(kOtherMountPoint));
  }

  // The new app, unpacked.
  const fs::path unpacked = temp->path() / "unpacked";
  if (::mkdir(unpacked.c_str(), 0755) != 0) return fail(std::string(kNoTempFolder) + ": " + system_error(errno));
  auto done = update::unpack_package(package, unpacked);
  if (!done) return fail(done.error());
  auto staged = update::find_unpacked_app(unpacked, kExecutableName);
  if (!staged) return fail(staged.error());
  if (::chmod(staged->c_str(), app_stat.st_mode & 07777) != 0) {
    return fail("could not prepare the new app: " + system_error(errno));
  }

  // The exchange: after it, the app folder holds the new app and the staged
  // path the previous one. File systems without it move aside and move in.
  bool exchanged = false;
  if (options.exchange) {
    if (::renameat2(AT_FDCWD, staged->c_str(), AT_FDCWD, app.c_str(), RENAME_EXCHANGE) == 0) {
      exchanged = true;
    } else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return fail("failed to move the new app into place: " + system_error(errno));
    }
  }
  if (!exchanged) {
    auto moved = move_aside_and_in(app, *staged, *temp, options);
    if (!moved) return fail(moved.error());
  }

  // A new modification time tells launchers and icon caches the app changed.
  ::utimensat(AT_FDCWD, app.c_str(), nullptr, 0);
  return std::monostate{};  // the temporary folder, with the previous app, goes now
}

void clean_leftovers(const fs::path& app) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(app.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    const std::string prefix = temp_prefix(app);
    // mkdtemp's six characters follow the prefix.
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6 || entry.is_symlink(error) ||
        !entry.is_directory(error)) {
      continue;
    }
    const Fd lock = try_lock(entry.path());
    if (lock.get() < 0) continue;  // an installation is using it
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
    log::event(log::Level::Info, kLogTarget, "removed what an earlier installation left",
               {{"path", entry.path().string()}});
  }
}

bool needs_privilege(const fs::path& app) {
  for (const fs::path& folder : {app.parent_path(), app}) {
    if (::access(folder.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM)) return true;
  }
  return false;
}

Result<std::monostate> install_with_privilege(const std::string& pkexec, const fs::path& app,
                                              std::span<const std::uint8_t> package, std::string_view signature) {
  // The helper runs as the administrator: it must be the administrator's own,
  // in a folder only the administrator may change.
  const fs::path helper = app / kHelperName;
  const auto owned_by_admin = [](const fs::path& path, bool directory) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && (directory ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode)) &&
           info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  if (!owned_by_admin(app, true) || !owned_by_admin(helper, false)) {
    return fail("this user may not change " + app.string() +
                ", and its update helper is missing or not the administrator's own");
  }

  // The package travels on the helper's standard input, from memory.
  Fd input(::memfd_create("orvane-update-package", MFD_CLOEXEC));
  if (input.get() < 0) return fail("could not pass the update to its helper: " + system_error(errno));
  for (std::size_t written = 0; written < package.size();) {
    const ssize_t n = ::write(input.get(), package.data() + written, package.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("could not pass the update to its helper: " + system_error(errno));
    written += static_cast<std::size_t>(n);
  }
  ::lseek(input.get(), 0, SEEK_SET);
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return fail("could not start the update helper: " + system_error(errno));
  Fd output_read(pipe_ends[0]);
  Fd output_write(pipe_ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, output_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, output_write.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> args{pkexec, helper.string(), "install", app.string(), std::string(signature)};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, pkexec.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  output_write.reset();
  input.reset();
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

class LinuxInstaller final : public Installer {
 public:
  explicit LinuxInstaller(InstallerSettings settings) : settings_(std::move(settings)) {}

  Result<std::monostate> install(std::span<const std::uint8_t> package, std::string_view signature) override {
    auto app = linux_installer::locate_app_folder(settings_.executable);
    if (!app) return fail(app.error());
    if (linux_installer::needs_privilege(*app)) {
      return linux_installer::install_with_privilege(settings_.pkexec, *app, package, signature);
    }
    return linux_installer::install_in_place(*app, package);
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
