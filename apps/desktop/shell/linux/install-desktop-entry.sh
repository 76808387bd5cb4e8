#!/usr/bin/env bash
# Installs the app's freedesktop entry and icons for the current user, so the
# Linux build shows in the application launcher with its own icon.
#   install-desktop-entry.sh [BINARY]
# Run from an installed app folder it uses the folder's executable and icons;
# run from the source tree, build/bin/orvane-desktop and apps/desktop/shell/icons.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ -x $here/orvane-desktop ]]; then
  default_binary=$here/orvane-desktop
  icons=$here/icons
else
  default_binary=$here/../../../../build/bin/orvane-desktop
  icons=$here/../icons
fi
binary=$(realpath "${1:-$default_binary}")
data=${XDG_DATA_HOME:-$HOME/.local/share}
install -Dm644 "$icons/32x32.png" "$data/icons/hicolor/32x32/apps/com.orvane.console.desktop.png"
install -Dm644 "$icons/128x128.png" "$data/icons/hicolor/128x128/apps/com.orvane.console.desktop.png"
install -Dm644 "$icons/128x128@2x.png" "$data/icons/hicolor/256x256/apps/com.orvane.console.desktop.png"
install -Dm644 "$icons/app-icon.svg" "$data/icons/hicolor/scalable/apps/com.orvane.console.desktop.svg"
sed "s|^Exec=.*|Exec=$binary|" "$here/com.orvane.console.desktop.desktop" \
  >"$data/applications/com.orvane.console.desktop.desktop"
echo "installed $data/applications/com.orvane.console.desktop.desktop"
