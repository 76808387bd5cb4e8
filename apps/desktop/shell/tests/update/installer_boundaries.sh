#!/usr/bin/env bash
# The installer at the edges a single test process cannot reach as the
# administrator: an app folder on a mount of its own, and an app folder that
# the user may not change (run as the user nobody).
#   installer_boundaries.sh TRIAL_TOOL
set -euo pipefail
tool=$1
[[ $(id -u) -eq 0 ]] || { echo "needs to run as the administrator to set up its folders"; exit 77; }
work=$(mktemp -d)
trap 'umount "$work/mounted/app" 2>/dev/null || true; rm -rf "$work"' EXIT
chmod 755 "$work"
failures=0

make_app() {
  mkdir -p "$1/icons"
  printf '#!/bin/sh\necho %s\n' "$2" >"$1/orvane-desktop"
  chmod 755 "$1/orvane-desktop"
  echo "[Desktop Entry]" >"$1/com.orvane.console.desktop.desktop"
  echo "$2" >"$1/VERSION"
}
make_app "$work/new/orvane-business-console" 0.2.8
tar -C "$work/new" -czf "$work/package.tar.gz" orvane-business-console
chmod 644 "$work/package.tar.gz"

# expect WHAT TEXT FOLDER COMMAND...: the command fails with TEXT and FOLDER still holds 0.2.7.
expect() {
  local what=$1 text=$2 folder=$3
  shift 3
  local output status=0
  output=$("$@" 2>&1) || status=$?
  if ((status == 0)) || [[ $output != "$text"* ]] || [[ $(cat "$folder/VERSION") != 0.2.7 ]]; then
    echo "FAIL $what: status $status, output: $output, installed: $(cat "$folder/VERSION")"
    failures=$((failures + 1))
  else
    echo "ok   $what: $output"
  fi
}

# An app folder that is a mount point: its parent is on another file system.
make_app "$work/mounted/app" 0.2.7
expect "app folder on its own mount" "temp directory is not on the same mount point as the app" "$work/mounted/app" \
  unshare --mount --propagation private sh -c '
    cp -a "$1" "$1.copy" && mount -t tmpfs tmpfs "$1" && cp -a "$1.copy/." "$1" && rm -rf "$1.copy" &&
    exec "$2" install "$1" "$3"' sh "$work/mounted/app" "$tool" "$work/package.tar.gz"

# An app folder of the administrator's, seen by another user.
make_app "$work/protected/app" 0.2.7
cp "$(dirname "$tool")/orvane-update-helper" "$work/protected/app/orvane-update-helper"
printf '#!/bin/sh\necho "Error executing command as another user: Request dismissed" >&2\nexit 126\n' >"$work/pkexec-dismissed"
chmod 755 "$work/protected" "$work/protected/app" "$work/pkexec-dismissed"
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
expect "no temporary folder beside a protected app" "failed to create temporary directory: Permission denied" \
  "$work/protected/app" "${as_nobody[@]}" "$tool" install "$work/protected/app" "$work/package.tar.gz"
expect "a protected app goes through the prompt, which is dismissed" "Authentication failed or was cancelled" \
  "$work/protected/app" "${as_nobody[@]}" "$tool" app "$work/protected/app/orvane-desktop" "$work/package.tar.gz" \
  "$work/pkexec-dismissed"
# A parent the user may write is the user's to change: no prompt, and the
# administrator's app folder in it cannot be moved by the user.
make_app "$work/shared/app" 0.2.7
chmod 777 "$work/shared"
expect "an administrator's app in a folder the user may write" "failed to move the new app into place: Permission denied" \
  "$work/shared/app" "${as_nobody[@]}" "$tool" app "$work/shared/app/orvane-desktop" "$work/package.tar.gz" \
  "$work/pkexec-dismissed"
if (($(find "$work/shared" -mindepth 1 -maxdepth 1 ! -name app | wc -l))); then
  echo "FAIL an administrator's app in a folder the user may write: left $(ls -A "$work/shared")"
  failures=$((failures + 1))
fi
# A helper the user could change is never run as the administrator.
chmod 777 "$work/protected/app/orvane-update-helper"
expect "a helper others may write is refused" "this user may not change $work/protected/app" \
  "$work/protected/app" "${as_nobody[@]}" "$tool" app "$work/protected/app/orvane-desktop" "$work/package.tar.gz" \
  "$work/pkexec-dismissed"

exit $((failures > 0))
