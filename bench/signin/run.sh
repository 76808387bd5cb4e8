#!/usr/bin/env bash
# Sign-in benchmark: time from the browser's callback request to the signed-in
# console showing the profile, over several sign-ins of the real app against
# the local service, with the share spent before the shell hands the code to
# the console, and a baseline of the same HTTP exchange done without the app.
#   bench/signin/run.sh [--runs N]      (default 7)
# Needs a built app (make build); uses ports 8787, 8976 and 8977.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export BUILD_DIR=${BUILD_DIR:-build}
export ORVANE_ARTIFACTS=${ORVANE_ARTIFACTS:-$root/artifacts}
if [[ ${ORVANE_BENCH_STAGE:-} != inside ]]; then
  ORVANE_BENCH_STAGE=inside ORVANE_FORCE_XVFB=1 \
    exec "$root/scripts/with-display.sh" "$root/scripts/with-keyring.sh" "$0" "$@"
fi
cd "$root"
exec node "$here/signin.mjs" "$@"
