#!/usr/bin/env bash
# make run: starts the local service with demo data and opens the console.
# With a display the app runs until its window is closed. Without one it runs
# on a virtual display, signs in as the demo user, connects the demo Class
# account, selects "Delta Advisory Group", saves a screenshot at each step and
# exits 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
BUILD_DIR=${BUILD_DIR:-build}
bin="$root/$BUILD_DIR/bin"
artifacts="$root/artifacts"
mkdir -p "$artifacts"

if [[ ${ORVANE_RUN_STAGE:-} != inside ]]; then
  state=$(mktemp -d "${TMPDIR:-/tmp}/orvane-run.XXXXXX")
  service_pid=
  cleanup() {
    [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null
    rm -rf "$state"
  }
  trap cleanup EXIT
  if curl -fs -o /dev/null http://127.0.0.1:8787/desktop-auth 2>/dev/null; then
    echo "run: a local service already answers on 127.0.0.1:8787; using it"
  else
    "$bin/orvane-service" --port 8787 --db "$state/service.sqlite" --seed demo >"$state/service.log" 2>&1 &
    service_pid=$!
    for _ in $(seq 100); do
      curl -fs -o /dev/null http://127.0.0.1:8787/desktop-auth && break
      sleep 0.1
    done
    echo "run: local service on http://127.0.0.1:8787 (demo data; sign in as demo@orvane.test)"
  fi
  if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
    "$bin/orvane-desktop"
    exit 0
  fi
  ORVANE_RUN_STAGE=inside ORVANE_FORCE_XVFB=1 \
    "$root/scripts/with-display.sh" "$root/scripts/with-keyring.sh" "$0" "$@"
  exit $?
fi

# Headless: the app on the virtual display, the demo's steps and their screenshots.
BUILD_DIR=$BUILD_DIR ORVANE_ARTIFACTS=$artifacts node "$root/tests/e2e/demo-run.mjs"
