#!/usr/bin/env bash
# Installs every Debian package the project builds and tests with, and the
# console's npm dependencies. Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential g++ cmake pkg-config ninja-build ccache clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev
  libx11-dev libxdamage-dev libxfixes-dev
  nlohmann-json3-dev libsodium-dev libarchive-dev libbrotli-dev libicu-dev
  libfmt-dev libasio-dev libcpp-httplib-dev libsqlite3-dev sqlite3 libssl-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools webkit2gtk-driver
  minisign chromium imagemagick librsvg2-bin curl xdg-utils
  desktop-file-utils python3-gi xdotool xclip x11-utils at-spi2-core gir1.2-atspi-2.0 gir1.2-gtk-3.0 nodejs npm
  fonts-inter fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# node and npm may come from outside Debian's packages on a developer machine.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm projects: the console, the Chromium page tests of the browser bridge, and
# the end-to-end tests (which drive Chromium as the default browser, audit the
# screens with axe-core and compare them with pixelmatch).
for dir in apps/desktop/ui apps/desktop/shell/tests/bridge tests/e2e; do
  [[ -f $dir/package-lock.json ]] || continue
  stamp=$dir/node_modules/.package-lock.json
  # --prefer-offline: packages already in npm's cache are taken from it without asking the registry.
  if [[ ! -f $stamp || $dir/package-lock.json -nt $stamp ]]; then
    (cd "$dir" && npm ci --no-audit --no-fund --prefer-offline)
  fi
done
