#!/usr/bin/env bash
# Runs the end-to-end suites against the real app: a virtual display, a
# private D-Bus session with an unlocked keyring, and the local service on
# loopback with demo data.
#   tests/e2e/run.sh [TEST_FILES...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export BUILD_DIR=${BUILD_DIR:-build}
export ORVANE_ARTIFACTS=${ORVANE_ARTIFACTS:-$root/artifacts}

if [[ ${ORVANE_E2E_STAGE:-} != inside ]]; then
  ORVANE_E2E_STAGE=inside ORVANE_FORCE_XVFB=1 \
    exec "$root/scripts/with-display.sh" "$root/scripts/with-keyring.sh" "$0" "$@"
fi

cd "$root"
files=("$@")
((${#files[@]})) || files=("$here"/*.test.mjs)
exec node --test --test-concurrency=1 "${files[@]}"
