#!/usr/bin/env bash
# Sign-in benchmark: time from the browser's callback request to the signed-in
# console showing the profile, over several sign-ins of the real app against
# the local service, with the share spent before the shell hands the code to
# the console, and a baseline of the same HTTP exchange done without the app.
#   bench/signin/run.sh [--runs N]      (default 7; 1 with BENCH_CHECK=1)
# Needs a built app (make build); uses ports 8787, 8976 and 8977.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
args=("$@")
[[ ${BENCH_CHECK:-0} == 1 && $# == 0 ]] && args=(--runs 1)
exec "$here/../lib/in-app.sh" "$here/signin.mjs" "${args[@]}"
