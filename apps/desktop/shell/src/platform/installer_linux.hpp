#pragma once
// The Linux installer's steps, for the backend itself, the privileged helper
// and tests. The installed app is one self-contained folder:
//
//   <app folder>/orvane-desktop                        the executable
//   <app folder>/orvane-update-helper                  the privileged step (see update_helper_linux.cpp)
//   <app folder>/com.orvane.console.desktop.desktop    the desktop entry source
//   <app folder>/install-desktop-entry.sh, icons/      launcher entry installer and icons
//
// An update is unpacked into a new temporary folder
// `.orvane-update-<app folder name>-XXXXXX` beside the app folder (so on the
// same file system), exchanged with the app folder in one
// renameat2(RENAME_EXCHANGE), and the temporary folder, now holding the
// previous app, is removed. A temporary folder is locked while in use; one
// that nobody holds is a leftover of an installation that was cut short.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <orvane/result.hpp>

namespace orvane::platform::linux_installer {

inline constexpr std::string_view kExecutableName = "orvane-desktop";
inline constexpr std::string_view kHelperName = "orvane-update-helper";
inline constexpr std::string_view kDesktopEntrySource = "com.orvane.console.desktop.desktop";
inline constexpr std::string_view kTempPrefix = ".orvane-update-";
// The package is held in memory; a larger one is refused before it is fetched.
inline constexpr std::size_t kMaxPackageBytes = 128u * 1024 * 1024;

inline constexpr std::string_view kNoTempFolder = "failed to create temporary directory";
inline constexpr std::string_view kOtherMountPoint = "temp directory is not on the same mount point as the app";
inline constexpr std::string_view kNotRestored =
    "failed to install the update and to restore the previous app, which was left at ";
inline constexpr std::string_view kAuthenticationFailed = "Authentication failed or was cancelled";

// The app folder that holds `executable`; it must hold the desktop entry
// source too, so a development build is never taken for an installed app.
Result<std::filesystem::path> locate_app_folder(const std::filesystem::path& executable);

struct SwapOptions {
  bool exchange = true;                     // false: move aside and move in
  std::function<void()> after_move_aside = {};  // tests: runs between the two moves
};

// Unpacks, swaps and cleans up, as a process that may write the folder
// holding `app`.
Result<std::monostate> install_in_place(const std::filesystem::path& app, std::span<const std::uint8_t> package,
                                        const SwapOptions& options = {});

// Removes every temporary folder of `app` that no installation holds.
void clean_leftovers(const std::filesystem::path& app);

// Whether this user may not change the folder holding `app` (or `app` itself).
bool needs_privilege(const std::filesystem::path& app);

// Runs `pkexec <app>/orvane-update-helper install <app> <signature>` with the
// package on its standard input, after checking that the helper and the app
// folder belong to the administrator.
Result<std::monostate> install_with_privilege(const std::string& pkexec, const std::filesystem::path& app,
                                              std::span<const std::uint8_t> package, std::string_view signature);

}  // namespace orvane::platform::linux_installer
