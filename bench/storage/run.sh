#!/usr/bin/env bash
# Builds and runs the secure-storage stress run inside a private keyring.
#   bench/storage/run.sh [--calls N] [--keys N] [--threads N] [--timeout-ms N]
#     (200 calls over 20 keys; 30 over 10 with BENCH_CHECK=1)
# BUILD_DIR names a configured build tree (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake --build "$build" --target storage_stress -j2
binary=$(find "$build" -name storage_stress -type f -perm -u+x | head -n1)
[[ -n $binary ]] || { echo "run.sh: storage_stress was not built in $build" >&2; exit 1; }
args=("$@")
[[ ${BENCH_CHECK:-0} == 1 && $# == 0 ]] && args=(--calls 30 --keys 10)
exec "$root/scripts/with-keyring.sh" "$binary" "${args[@]}"
