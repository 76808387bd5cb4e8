#!/usr/bin/env bash
# Bridge latency: how long app.version takes through the real app's bridge
# while other commands work with slow peers (two launches of a browser that
# takes 8 s to start; a burst of storage writes), against the same call on
# an idle app in the same run. Target: every answer within 50 ms while loaded.
#   bench/bridge-latency/run.sh [--samples N]      (default 40 per phase; 5 with BENCH_CHECK=1)
# Needs a built app (make build); uses port 8977.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
args=("$@")
[[ ${BENCH_CHECK:-0} == 1 && $# == 0 ]] && args=(--samples 5)
exec "$here/../lib/in-app.sh" "$here/latency.mjs" "${args[@]}"
