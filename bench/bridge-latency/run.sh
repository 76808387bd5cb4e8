#!/usr/bin/env bash
# Bridge latency: how long app.version takes through the real app's bridge
# while other commands wait on slow peers (two launches of a browser that
# takes 8 s to return; a burst of storage writes), against the same call on
# an idle app in the same run. Target: every answer within 50 ms while loaded.
#   bench/bridge-latency/run.sh [--samples N]      (default 40 per phase)
# Needs a built app (make build); uses port 8977.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export BUILD_DIR=${BUILD_DIR:-build}
if [[ ${ORVANE_BENCH_STAGE:-} != inside ]]; then
  ORVANE_BENCH_STAGE=inside ORVANE_FORCE_XVFB=1 \
    exec "$root/scripts/with-display.sh" "$root/scripts/with-keyring.sh" "$0" "$@"
fi
cd "$root"
exec node "$here/latency.mjs" "$@"
