// orvane-update-helper: the privileged step of an update on Linux, run by
// pkexec when the user may not change the folder that holds the app.
//
//   pkexec <app folder>/orvane-update-helper install <app folder> <signature> <version>
//
// The package arrives on standard input. The helper trusts nothing it is
// given and works against the user who asked for it:
//   - it installs only into the folder it lives in, and only when that folder
//     and the folder holding it belong to the administrator alone, so no one
//     else can swap anything in them while it works;
//   - it copies the package into a file of its own before looking at it, so
//     the package cannot change between the checks and the unpacking;
//   - it verifies the package as the app does (update/verify.hpp): the key
//     compiled into it, and a signature made for the announced version, newer
//     than the version it belongs to;
//   - every step goes through descriptors it opened itself (installer_linux.hpp).
// A failure is one line "error: <text>" and exit status 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/app_config.hpp"
#include "platform/installer_linux.hpp"
#include "update/package_file.hpp"
#include "update/verify.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane::platform::linux_installer;
using orvane::platform::UniqueFd;

int failed(const std::string& text) {
  std::cout << "error: " << text << std::endl;
  return 1;
}

// Standard input into a package file of the helper's own, hashed as it goes.
orvane::Result<orvane::update::PackageFile> read_package(int folder) {
  auto file = anonymous_file(folder);
  if (!file) return orvane::fail(file.error());
  orvane::update::PackageFile package(std::move(*file));
  static std::uint8_t buffer[65536];
  while (true) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return orvane::fail(std::string("could not read the update package: ") + std::strerror(errno));
    if (n == 0) break;
    if (package.size() + static_cast<std::uint64_t>(n) > orvane::update::kMaxPackageBytes) {
      return orvane::fail("The update package is larger than the limit of " +
                          std::to_string(orvane::update::kMaxPackageBytes) + " bytes.");
    }
    auto written = package.append({buffer, static_cast<std::size_t>(n)});
    if (!written) return orvane::fail(written.error());
  }
  package.finish();
  return package;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "install") {
    std::cerr << "usage: " << kHelperName << " install APP_FOLDER SIGNATURE VERSION < PACKAGE" << std::endl;
    return 2;
  }
  if (::geteuid() != 0) return failed("the update helper must run as the administrator");

  // This very program, and the folder it lives in.
  struct stat self {};
  const UniqueFd self_file(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!self_file.valid() || ::fstat(self_file.get(), &self) != 0) return failed("the update helper cannot find itself");
  std::error_code error;
  const fs::path self_path = fs::canonical("/proc/self/exe", error);
  const fs::path app_path = fs::canonical(argv[2], error);
  if (error || self_path.parent_path() != app_path) {
    return failed("the update helper installs only into its own app folder");
  }
  auto located = locate_app_folder(self_path);
  if (!located) return failed(located.error());

  // From here on, the folders go by the descriptors opened now.
  auto app = open_app_folder(app_path);
  if (!app) return failed(app.error());
  auto protected_folders = only_administrator_may_change(*app);
  if (!protected_folders) return failed(protected_folders.error());
  struct stat helper {};
  if (::fstatat(app->folder.get(), std::string(kHelperName).c_str(), &helper, AT_SYMLINK_NOFOLLOW) != 0 ||
      helper.st_dev != self.st_dev || helper.st_ino != self.st_ino) {
    return failed("the update helper installs only into its own app folder");
  }

  const auto announced = orvane::update::parse_version(orvane::update::strip_leading_v(argv[4]));
  if (!announced) return failed("the announced version " + std::string(argv[4]) + " is not a semantic version");
  const auto installed = orvane::update::parse_version(orvane::update::strip_leading_v(orvane::config::kVersion));
  if (!installed) return failed("the installed version is not a semantic version");

  auto package = read_package(app->parent.get());
  if (!package) return failed(package.error());
  const orvane::update::Release release{orvane::config::kUpdatePublicKey, argv[3], *announced, *installed};
  auto installed_update = install_in_place(*app, [&](int staging, std::string_view executable_name) {
    return orvane::update::stage_package(release, *package, staging, executable_name);
  });
  if (!installed_update) return failed(installed_update.error());
  return 0;
}
