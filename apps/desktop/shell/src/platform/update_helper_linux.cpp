// orvane-update-helper: the privileged step of an update on Linux, run by
// pkexec when the user may not change the folder that holds the app.
//
//   pkexec <app folder>/orvane-update-helper install <app folder> <signature>
//
// The package arrives on standard input. The helper trusts nothing it is
// given: it installs only into the folder it lives in, and checks the
// package's signature with the key compiled into it before anything is
// unpacked. A failure is one line "error: <text>" and exit status 1.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/app_config.hpp"
#include "platform/installer_linux.hpp"
#include "update/verify.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane::platform::linux_installer;

int failed(const std::string& text) {
  std::cout << "error: " << text << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "install") {
    std::cerr << "usage: " << kHelperName << " install APP_FOLDER SIGNATURE < PACKAGE" << std::endl;
    return 2;
  }
  if (::geteuid() != 0) return failed("the update helper must run as the administrator");

  std::error_code error;
  const fs::path self = fs::canonical("/proc/self/exe", error);
  const fs::path app = fs::canonical(argv[2], error);
  if (error || self.parent_path() != app) return failed("the update helper installs only into its own app folder");
  auto located = locate_app_folder(self);
  if (!located) return failed(located.error());

  std::vector<std::uint8_t> package;
  char buffer[65536];
  while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
    package.insert(package.end(), buffer, buffer + std::cin.gcount());
    if (package.size() > kMaxPackageBytes) return failed("the update package is too large");
  }

  auto verified = orvane::update::verify_package(orvane::config::kUpdatePublicKey, argv[3], package);
  if (!verified) return failed(verified.error());
  auto installed = install_in_place(*located, package);
  if (!installed) return failed(installed.error());
  return 0;
}
