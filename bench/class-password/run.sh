#!/usr/bin/env bash
# Class password check: time to refuse an unknown username against the time to
# refuse a known username with a wrong password (the baseline), measured in
# turns in the same run. Equal work answers a ratio near 1; a check that
# skipped the hash for unknown usernames would answer far below it.
# Usage: bench/class-password/run.sh [path/to/orvane-service]   Knob: ROUNDS (20; 3 with BENCH_CHECK=1).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-build}"
[[ $build == /* ]] || build="$here/../../$build"
rounds=${ROUNDS:-20}
[[ -z ${ROUNDS:-} && ${BENCH_CHECK:-0} == 1 ]] && rounds=3
exec node "$here/timing.mjs" "${1:-$build/bin/orvane-service}" "$rounds"
