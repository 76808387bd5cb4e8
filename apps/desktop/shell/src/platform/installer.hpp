#pragma once
// The installer: puts a verified update package in place of the installed app.
// One backend per platform: installer_linux.cpp (the app is one folder, swapped
// with renameat2); installer_macos.md notes where the bundle one goes.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <orvane/result.hpp>

namespace orvane::platform {

struct InstallerSettings {
  std::string executable;         // the running executable, as found at start
  std::string pkexec = "pkexec";  // runs the privileged step after the system's prompt
};

class Installer {
 public:
  virtual ~Installer() = default;

  // Replaces the installed app with the one in `package` (a gzip-compressed tar
  // archive that has been verified). `signature` is the package's signature
  // text, for a privileged helper that checks the package again.
  virtual Result<std::monostate> install(std::span<const std::uint8_t> package, std::string_view signature) = 0;

  // Removes what installations that were cut short left behind.
  virtual void clean_leftovers() = 0;
};

std::unique_ptr<Installer> make_installer(InstallerSettings settings);

// The path of the running executable.
std::string running_executable();

}  // namespace orvane::platform
