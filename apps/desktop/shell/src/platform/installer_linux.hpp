#pragma once
// The Linux installer's steps, for the backend itself, the privileged helper
// and tests. The installed app is one self-contained folder:
//
//   <app folder>/orvane-desktop                        the executable
//   <app folder>/orvane-update-helper                  the privileged step (src/update_helper/)
//   <app folder>/com.orvane.console.desktop.desktop    the desktop entry source
//   <app folder>/install-desktop-entry.sh, icons/      launcher entry installer and icons
//
// An update is staged in a new temporary folder
// `.orvane-update-<app folder name>-XXXXXX` beside the app folder (so on the
// same file system), exchanged with the app folder in one
// renameat2(RENAME_EXCHANGE), and the temporary folder, now holding the
// previous app, is removed. A temporary folder is locked while in use; one
// that nobody holds is a leftover of an installation that was cut short.
//
// Every step after the app folder's parent has been opened goes through
// descriptors held from then on (openat with O_NOFOLLOW, renameat2 and
// unlinkat relative to them, fchmod and futimens on them), never through a
// path that someone could swap for a link meanwhile.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <orvane/result.hpp>

#include "platform/installer.hpp"
#include "platform/unique_fd.hpp"

namespace orvane::platform::linux_installer {

inline constexpr std::string_view kExecutableName = "orvane-desktop";
inline constexpr std::string_view kHelperName = "orvane-update-helper";
inline constexpr std::string_view kDesktopEntrySource = "com.orvane.console.desktop.desktop";
inline constexpr std::string_view kTempPrefix = ".orvane-update-";

inline constexpr std::string_view kNoTempFolder = "failed to create temporary directory";
inline constexpr std::string_view kOtherMountPoint = "temp directory is not on the same mount point as the app";
inline constexpr std::string_view kNotRestored =
    "failed to install the update and to restore the previous app, which was left at ";
inline constexpr std::string_view kAuthenticationFailed = "Authentication failed or was cancelled";

// The app folder that holds `executable`; it must hold the desktop entry
// source too, so a development build is never taken for an installed app.
Result<std::filesystem::path> locate_app_folder(const std::filesystem::path& executable);

// The installed app, held by descriptors of its parent folder and of itself.
struct AppFolder {
  std::filesystem::path path;  // as opened, for messages
  UniqueFd parent;
  std::string name;
  UniqueFd folder;
  struct stat parent_info;
  struct stat info;
};

Result<AppFolder> open_app_folder(const std::filesystem::path& app);

// Whether the administrator alone may change the app folder and the folder
// that holds it (owned by root, writable by neither group nor others).
Result<std::monostate> only_administrator_may_change(const AppFolder& app);

// An empty anonymous file (O_TMPFILE) in the folder `folder`, open for
// reading and writing; on file systems without O_TMPFILE a file removed
// the moment it is made.
Result<UniqueFd> anonymous_file(int folder);

struct SwapOptions {
  bool exchange = true;                         // false: move aside and move in
  std::function<void()> after_move_aside = {};  // tests: runs between the two moves
};

// Stages the new app with `stage` in a temporary folder beside the app, swaps
// it in and removes the previous one, as a process that may write the folder
// holding the app.
Result<std::monostate> install_in_place(const AppFolder& app, const StageApp& stage,
                                        const SwapOptions& options = {});

// Removes every temporary folder of the app that no installation holds. When
// the app folder itself is missing (an installation cut short between moving
// the app aside and the new one in), the previous app is moved back first.
void clean_leftovers(const AppFolder& app);
void clean_leftovers(const std::filesystem::path& app);

// Whether this user may not change the folder holding `app`.
bool needs_privilege(const std::filesystem::path& app);

// Runs `pkexec <app>/orvane-update-helper install <app> <signature> <version>`
// with the package on its standard input, after checking that the helper, the
// app folder and the folder holding it belong to the administrator alone.
Result<std::monostate> install_with_privilege(const std::string& pkexec, const std::filesystem::path& app,
                                              const SignedPackage& package);

}  // namespace orvane::platform::linux_installer
