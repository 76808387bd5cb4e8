#!/usr/bin/env bash
# Bridge stress run: concurrent secure_set/secure_get/secure_delete calls over
# a few keys, fired at once from the console page of the real app.
#   bench/bridge-stress/run.sh [--calls N] [--keys N] [--timeout-ms N]   (200, 20, 20000;
#                                                                          30 calls over 10 keys with BENCH_CHECK=1)
# Not part of the default test suite. Uses port 8977 (the app's return listener).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
args=("$@")
[[ ${BENCH_CHECK:-0} == 1 && $# == 0 ]] && args=(--calls 30 --keys 10)
exec "$here/../lib/in-app.sh" "$here/stress.mjs" "${args[@]}"
