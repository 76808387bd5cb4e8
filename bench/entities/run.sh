#!/usr/bin/env bash
# Entity list benchmark: in the real app against the local service, with the
# demo account's 5,000-fund business (Delta Advisory Group) selected: the time
# from the funds answer to the rendered table, each of 50 keystrokes of the
# entity search (median and p95), quiet and again while two busy loops load
# both cores the app is pinned to, the frame time and frames dropped while
# scrolling the whole table, and the web process's memory with the list
# loaded; then, with the bench account, the time to open records of 10,000
# fields and of deep nesting; the sort of a column by a header click and the
# CSV export (the desktop's save dialog answered by keyboard), at 5,000 and
# 50,000 funds. Baselines, measured the same way in the same run: the 9-fund
# business Evergreen Trustees; for scrolling, a plain box of
# as many fixed-height rows scrolled the same way in the same webview (and the
# frame loop without scrolling); for records, an everyday record.
# Budgets: render < 150 ms, keystroke < 8 ms, 60 fps with no dropped frames,
# a header click < 16 ms (median, 5,000 funds), an export of 50,000 funds < 1 s.
#   bench/entities/run.sh [--runs N] [--parts render,keys,scroll,details,sort,export]
#     (default 5 runs; 1 with BENCH_CHECK=1)
# Needs a built app (make build); uses ports 8787, 8976 and 8977.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
args=("$@")
[[ ${BENCH_CHECK:-0} == 1 && $# == 0 ]] && args=(--runs 1)
exec "$here/../lib/in-app.sh" "$here/entities.mjs" "${args[@]}"
