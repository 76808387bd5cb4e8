#!/usr/bin/env bash
# Entity list benchmark: in the real app against the local service, with the
# demo account's 5,000-fund business (Delta Advisory Group) selected: the time
# from the funds answer to the rendered table, each of 50 keystrokes of the
# entity search (median and p95), the frames dropped while scrolling the whole
# table, and the web process's memory with the list loaded. Baseline, measured
# the same way in the same run: the 9-fund business Evergreen Trustees (and,
# for frames, the same frame loop without scrolling).
# Budgets: render < 150 ms, keystroke < 8 ms, no dropped frames (60 fps).
#   bench/entities/run.sh [--runs N]     (selections per business, default 5)
# Needs a built app (make build); uses ports 8787, 8976 and 8977.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../lib/in-app.sh" "$here/entities.mjs" "$@"
