// update-install-trial: one installation, for the reliability script that
// kills it at random points (tests/update-reliability/run.sh) and for the
// boundary checks (installer_boundaries.sh). The package is taken as verified.
//
//   update-install-trial install APP_FOLDER PACKAGE   unpack and swap, as the app does
//   update-install-trial clean APP_FOLDER             what the app does at its next start
//   update-install-trial app EXECUTABLE PACKAGE PKEXEC  the app's installer, privilege decision included
#include <fcntl.h>

#include <iostream>
#include <string>

#include "platform/installer.hpp"
#include "platform/installer_linux.hpp"
#include "update/package_archive.hpp"

int main(int argc, char** argv) {
  namespace installer = orvane::platform::linux_installer;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "clean" && argc == 3) {
    installer::clean_leftovers(std::filesystem::path(argv[2]));
    return 0;
  }
  if (!((mode == "install" && argc == 4) || (mode == "app" && argc == 5))) {
    std::cerr << "usage: update-install-trial install APP_FOLDER PACKAGE | clean APP_FOLDER"
                 " | app EXECUTABLE PACKAGE PKEXEC\n";
    return 2;
  }
  const orvane::platform::UniqueFd package(::open(argv[3], O_RDONLY | O_CLOEXEC));
  if (!package.valid()) {
    std::cerr << "cannot read " << argv[3] << "\n";
    return 2;
  }
  const orvane::platform::StageApp stage = [&](int staging,
                                               std::string_view executable_name) -> orvane::Result<std::string> {
    auto unpacked = orvane::update::unpack_package(package.get(), staging);
    if (!unpacked) return orvane::fail(unpacked.error());
    auto app = orvane::update::find_unpacked_app(staging, executable_name);
    if (!app) return app;
    auto links = orvane::update::check_links(staging, *app);
    if (!links) return orvane::fail(links.error());
    return app;
  };
  orvane::Result<std::monostate> done;
  if (mode == "install") {
    auto app = installer::open_app_folder(argv[2]);
    done = app ? installer::install_in_place(*app, stage) : orvane::Result<std::monostate>(orvane::fail(app.error()));
  } else {
    done = orvane::platform::make_installer({argv[2], argv[4]})->install(stage, {package.get(), "signature", "0.2.8"});
  }
  if (!done) {
    std::cerr << done.error() << "\n";
    return 1;
  }
  return 0;
}
