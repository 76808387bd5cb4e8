#pragma once
// The installer: puts a new version of the app in place of the installed one.
// One backend per platform: installer_linux.cpp (the app is one folder, swapped
// with renameat2); installer_macos.md notes where the bundle one goes.
//
// The update client verifies and unpacks (update/verify.hpp); the installer
// gives it a staging folder beside the installed app, swaps the staged app in
// and puts the previous one back when that fails. When the user may not change
// the folder that holds the app, the installer hands the package to a
// privileged helper instead, which verifies and stages it itself.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <orvane/result.hpp>

#include "platform/unique_fd.hpp"

namespace orvane::platform {

struct InstallerSettings {
  std::string executable;         // the running executable, as found at start
  std::string pkexec = "pkexec";  // runs the privileged step after the system's prompt
};

// Fills the staging folder `staging` (a directory descriptor) with the new
// app, whose folder holds `executable_name`; answers that folder's path inside
// `staging` ("" for `staging` itself).
using StageApp = std::function<Result<std::string>(int staging, std::string_view executable_name)>;

// What a privileged helper needs to verify and stage the package itself.
struct SignedPackage {
  int file;                    // the package, read from its start
  std::string_view signature;  // Base64 of its minisign signature file
  std::string_view version;    // the version the feed announced
};

class Installer {
 public:
  virtual ~Installer() = default;

  // An empty anonymous file to download the package into: beside the place
  // the update is staged when this user may write there, else in the
  // temporary folder.
  virtual Result<UniqueFd> package_file() = 0;

  // Replaces the installed app: stages it with `stage` and swaps it in, or,
  // when the user may not change the folder that holds the app, runs the
  // privileged helper on `package`.
  virtual Result<std::monostate> install(const StageApp& stage, const SignedPackage& package) = 0;

  // Removes what installations that were cut short left behind.
  virtual void clean_leftovers() = 0;
};

std::unique_ptr<Installer> make_installer(InstallerSettings settings);

// The path of the running executable.
std::string running_executable();

}  // namespace orvane::platform
