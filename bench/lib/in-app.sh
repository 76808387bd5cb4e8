#!/usr/bin/env bash
# Runs one benchmark of the real app (a Node script and its arguments) the way
# they all run: on a virtual display with a private keyring, from the
# project's root, with BUILD_DIR (default build) and ORVANE_ARTIFACTS (default
# artifacts/) set.
#   bench/lib/in-app.sh /abs/path/script.mjs [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export BUILD_DIR=${BUILD_DIR:-build}
export ORVANE_ARTIFACTS=${ORVANE_ARTIFACTS:-$root/artifacts}
if [[ ${ORVANE_BENCH_STAGE:-} != inside ]]; then
  ORVANE_BENCH_STAGE=inside ORVANE_FORCE_XVFB=1 \
    exec "$root/scripts/with-display.sh" "$root/scripts/with-keyring.sh" "$0" "$@"
fi
cd "$root"
exec node "$@"
