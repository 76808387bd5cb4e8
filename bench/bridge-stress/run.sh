#!/usr/bin/env bash
# Bridge stress run: concurrent secure_set/secure_get/secure_delete calls over
# a few keys, fired at once from the console page of the real app.
#   bench/bridge-stress/run.sh [--calls N] [--keys N] [--timeout-ms N]   (200, 20, 20000)
# Not part of the default test suite. Uses port 8977 (the app's return listener).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export BUILD_DIR=${BUILD_DIR:-build}
if [[ ${ORVANE_BENCH_STAGE:-} != inside ]]; then
  ORVANE_BENCH_STAGE=inside ORVANE_FORCE_XVFB=1 \
    exec "$root/scripts/with-display.sh" "$root/scripts/with-keyring.sh" "$0" "$@"
fi
cd "$root"
exec node "$here/stress.mjs" "$@"
