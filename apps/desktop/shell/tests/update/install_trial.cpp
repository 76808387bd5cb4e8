// update-install-trial: one installation, for the reliability script that
// kills it at random points (tests/update-reliability/run.sh).
//
//   update-install-trial install APP_FOLDER PACKAGE   unpack and swap, as the app does
//   update-install-trial clean APP_FOLDER             what the app does at its next start
//   update-install-trial app EXECUTABLE PACKAGE PKEXEC  the app's installer, privilege decision included
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/installer.hpp"
#include "platform/installer_linux.hpp"

int main(int argc, char** argv) {
  namespace installer = orvane::platform::linux_installer;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "clean" && argc == 3) {
    installer::clean_leftovers(argv[2]);
    return 0;
  }
  if (!((mode == "install" && argc == 4) || (mode == "app" && argc == 5))) {
    std::cerr << "usage: update-install-trial install APP_FOLDER PACKAGE | clean APP_FOLDER"
                 " | app EXECUTABLE PACKAGE PKEXEC\n";
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> package(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(package.data()), static_cast<std::streamsize>(package.size()));
  const auto done = mode == "install"
                        ? installer::install_in_place(argv[2], package)
                        : orvane::platform::make_installer({argv[2], argv[4]})->install(package, "signature");
  if (!done) {
    std::cerr << done.error() << "\n";
    return 1;
  }
  return 0;
}
