#!/usr/bin/env bash
# Business selector benchmark: in the real app against the local service, the
# time from the directory answer to the rendered selector after a password
# connect, and per keystroke of the selector search (median and p95 over 30
# keystrokes), for the 2,000-business Class account "bench", with the
# 6-business demo account as the baseline measured the same way in the same run.
# Budgets: render < 100 ms, keystroke < 8 ms.
#   bench/businesses/run.sh [--runs N]     (connects per account, default 5;
#                                          1 with BENCH_CHECK=1)
# Needs a built app (make build); uses ports 8787, 8976 and 8977.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
args=("$@")
[[ ${BENCH_CHECK:-0} == 1 && $# == 0 ]] && args=(--runs 1)
exec "$here/../lib/in-app.sh" "$here/businesses.mjs" "${args[@]}"
