#!/usr/bin/env bash
# Reliability of update installation (make test-update-reliability; slow, so
# not part of make test):
#
#   1. TRIALS times (default 100), an installation of a new app over an old one
#      is killed with SIGKILL at a random moment. Afterwards the app folder must
#      be the complete old app or the complete new one, never a mix, and the
#      next start's clean-up must leave nothing beside it.
#   2. Downloads that stall or break halfway, repeated: each fails with the HTTP
#      client's text within its time limit and leaves the installed app as it was.
#
#   tests/update-reliability/run.sh [TRIALS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/${BUILD_DIR:-build}
trials=${1:-100}
trial_tool=$build/bin/update-install-trial
[[ -x $trial_tool ]] || cmake --build "$build" --target update-install-trial update_tests >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An old and a new app folder with some weight (so an installation takes a
# while to kill), and the new one packed as the release tooling packs it.
make_app() {
  local folder=$1 version=$2
  mkdir -p "$folder/icons" "$folder/lib"
  printf '#!/bin/sh\necho %s\n' "$version" >"$folder/orvane-desktop"
  chmod 755 "$folder/orvane-desktop"
  echo "[Desktop Entry]" >"$folder/com.orvane.console.desktop.desktop"
  for i in $(seq 1 40); do head -c 200000 /dev/urandom >"$folder/lib/part-$i-$version"; done
  head -c 30000 /dev/urandom >"$folder/icons/32x32.png"
  echo "$version" >"$folder/VERSION"
}
make_app "$work/old" 0.2.7
make_app "$work/new" 0.2.8
tar --sort=name --owner=0 --group=0 -C "$work" -czf "$work/package.tar.gz" --transform 's,^new,orvane-business-console,' new

# A folder's identity: every path, kind, mode and content hash.
fingerprint() {
  (cd "$1" && find . -printf '%p %y %m\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum) | sha256sum | cut -d' ' -f1
}
old_print=$(fingerprint "$work/old")
new_print=$(fingerprint "$work/new")

# How long one undisturbed installation takes, to spread the kills over it.
mkdir -p "$work/apps"
cp -a "$work/old" "$work/apps/app"
start=$(date +%s%N)
"$trial_tool" install "$work/apps/app" "$work/package.tar.gz"
duration_us=$((($(date +%s%N) - start) / 1000))
[[ $(fingerprint "$work/apps/app") == "$new_print" ]] || { echo "an undisturbed installation did not give the new app" >&2; exit 1; }
rm -rf "$work/apps"
echo "one installation takes ${duration_us} us; killing $trials at random points up to 1.2 times that"

old=0 new=0 broken=0 found=0 left=0
for ((trial = 1; trial <= trials; trial++)); do
  mkdir -p "$work/apps"
  cp -a "$work/old" "$work/apps/app"
  delay_us=$(( (RANDOM * 32768 + RANDOM) % (duration_us * 12 / 10 + 1) ))
  "$trial_tool" install "$work/apps/app" "$work/package.tar.gz" 2>/dev/null &
  pid=$!
  sleep "$(awk -v us="$delay_us" 'BEGIN { printf "%.6f", us / 1e6 }')"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  case $(fingerprint "$work/apps/app") in
    "$old_print") old=$((old + 1)) ;;
    "$new_print") new=$((new + 1)) ;;
    *) broken=$((broken + 1)); echo "trial $trial: the app folder is neither the old nor the new app" >&2 ;;
  esac
  # What the killed installation left beside the app; the next start cleans it up.
  if (($(find "$work/apps" -mindepth 1 -maxdepth 1 ! -name app | wc -l))); then found=$((found + 1)); fi
  "$trial_tool" clean "$work/apps/app"
  leftovers=$(find "$work/apps" -mindepth 1 -maxdepth 1 ! -name app | wc -l)
  if ((leftovers)); then
    left=$((left + 1))
    echo "trial $trial: $leftovers leftovers after the clean-up" >&2
  fi
  rm -rf "$work/apps"
done
echo "killed installations: $trials; old app intact: $old; new app complete: $new; broken: $broken"
echo "trials that left a temporary folder: $found; folders left after the next start's clean-up: $left"

echo "stalled and broken downloads, 20 rounds:"
"$build/bin/update_tests" --gtest_filter='UpdateClient.EveryFailedDownloadLeavesTheAppUntouched' --gtest_repeat=20 \
  --gtest_brief=1 | tail -3

((broken == 0 && left == 0)) || exit 1
echo "update reliability: passed"
