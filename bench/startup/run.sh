#!/usr/bin/env bash
# Start-up benchmark: milliseconds from exec to the console's first render
# (the dark "Sign in" button showing on screen) and memory, of orvane-desktop
# against bench-bare-window (a bare GTK + WebKitGTK window serving the same
# built console from disk), run alternately on a fresh Xvfb display inside a
# private keyring session. Prints medians and the ratios app/baseline.
#   bench/startup/run.sh [RUNS]        (default 7 measured runs of each)
# Knobs: BUILD_DIR (default build), STARTUP_TIMEOUT_MS (30000),
# STARTUP_SETTLE_MS (1500), STARTUP_CHECK=0 skips the probe's self-check,
# STARTUP_BUILD=0 measures the binaries already built instead of building.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-build}"
[[ $build == /* ]] || build="$root/$build"

if [[ ${BENCH_STARTUP_STAGE:-} != inner ]]; then
  runs="${1:-7}"
  [[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [RUNS]" >&2; exit 2; }
  [[ -f $build/build.ninja || -f $build/Makefile ]] || {
    echo "startup: $build is not a configured build tree (run make build first)" >&2; exit 1; }
  if [[ ${STARTUP_BUILD:-1} == 0 ]]; then
    echo "not building (STARTUP_BUILD=0): measuring the binaries already in $build/bin"
  elif echo "building bench-bare-window bench-first-pixel orvane-desktop in $build ..." &&
    ! log="$(cmake --build "$build" --target bench-bare-window bench-first-pixel orvane-desktop -j 2 2>&1)"; then
    echo "$log" | tail -n 30 >&2
    echo "startup: build failed" >&2
    exit 1
  fi
  export BENCH_STARTUP_STAGE=inner BENCH_STARTUP_RUNS="$runs" BUILD_DIR="$build"
  # The private bus's chatter (its daemon and the accessibility registry it
  # starts) is dropped; everything else shows, stderr merged into stdout.
  set +e
  ORVANE_FORCE_XVFB=1 "$root/scripts/with-display.sh" "$root/scripts/with-keyring.sh" "$0" 2>&1 |
    grep --line-buffered -v -E '^dbus-daemon\[[0-9]+\]: |^SpiRegistry daemon is running'
  statuses=("${PIPESTATUS[@]}")
  exit "${statuses[0]}"
fi

# ---- inside the display and the keyring session from here on ----
runs="$BENCH_STARTUP_RUNS"
probe="$build/bin/bench-first-pixel"
app=("$build/bin/orvane-desktop")
dist="$root/apps/desktop/dist"
base=("$build/bin/bench-bare-window" "$dist")
timeout_ms="${STARTUP_TIMEOUT_MS:-30000}"
settle_ms="${STARTUP_SETTLE_MS:-1500}"
# The probed block: inside the "Sign in" button (#111827), left of its label.
probe_args=(--x 400 --y 340 --size 16x8 --color 111827 --tolerance 3 --poll-ms 2)
work="$(mktemp -d "${TMPDIR:-/tmp}/bench-startup.XXXXXX")"
trap 'rm -rf "$work"' EXIT
for f in "$probe" "${app[0]}" "${base[0]}"; do
  [[ -x $f ]] || { echo "startup: $f is missing" >&2; exit 1; }
done
[[ -f $dist/index.html ]] || { echo "startup: $dist/index.html is missing" >&2; exit 1; }

# The probe checks itself: a page that never renders must time out with a
# message and no figure, a target that quits must be reported as such.
if [[ ${STARTUP_CHECK:-1} != 0 ]]; then
  mkdir "$work/empty"
  status=0
  "$probe" "${probe_args[@]}" --timeout-ms 5000 --settle-ms 0 -- "${base[0]}" "$work/empty" \
    >"$work/check.out" 2>"$work/check.err" || status=$?
  if [[ $status != 3 ]] || grep -q first_pixel_ms "$work/check.out"; then
    echo "startup: self-check failed: a page that never renders gave status $status:" >&2
    cat "$work/check.out" "$work/check.err" >&2
    exit 1
  fi
  status=0
  "$probe" "${probe_args[@]}" --timeout-ms 5000 -- false >"$work/check.out" 2>"$work/check.err" || status=$?
  if [[ $status != 4 ]] || grep -q first_pixel_ms "$work/check.out"; then
    echo "startup: self-check failed: a target that quits at once gave status $status" >&2
    exit 1
  fi
  echo "probe self-check: never-rendering page timed out with no figure; quitting target reported: ok"
fi

# One measured start: appends "ms ui_hwm tree_rss tree_hwm procs" to FILE.
measure() {
  local file=$1; shift
  local out status=0
  out="$("$probe" "${probe_args[@]}" --timeout-ms "$timeout_ms" --settle-ms "$settle_ms" -- "$@" 2>"$work/err")" ||
    status=$?
  if [[ $status != 0 ]]; then
    echo "startup: $(basename "$1") gave no measurement (status $status):" >&2
    cat "$work/err" >&2
    return 1
  fi
  awk '$1 == "first_pixel_ms" {ms = $2} $1 == "ui_vmhwm_kb" {u = $2} $1 == "tree_vmrss_kb" {r = $2}
       $1 == "tree_vmhwm_kb" {h = $2} $1 == "tree_processes" {p = $2}
       END {printf "%s %s %s %s %s\n", ms, u, r, h, p}' <<<"$out" >>"$file"
}

# Warm-up: one discarded start of each (page cache, WebKit's data directories).
measure "$work/warm" "${app[@]}"
measure "$work/warm" "${base[@]}"

printf '%-4s %-9s %10s %12s %14s %14s %6s\n' run program first_ms ui_hwm_MiB tree_rss_MiB tree_hwm_MiB procs
for ((i = 1; i <= runs; i++)); do
  # Alternate which goes first, so drift in the machine's load hits both alike.
  if ((i % 2)); then order=(app base); else order=(base app); fi
  for who in "${order[@]}"; do
    if [[ $who == app ]]; then measure "$work/app" "${app[@]}"; else measure "$work/base" "${base[@]}"; fi
    tail -n1 "$work/$who" | awk -v i="$i" -v w="$([[ $who == app ]] && echo app || echo baseline)" \
      '{printf "%-4s %-9s %10.1f %12.1f %14.1f %14.1f %6d\n", i, w, $1, $2/1024, $3/1024, $4/1024, $5}'
  done
done

median() { # column of a file
  sort -g <(awk -v c="$2" '{print $c}' "$1") | awk '{v[NR] = $1} END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
report() { # label column unit-divisor target
  local a b
  a=$(median "$work/app" "$2"); b=$(median "$work/base" "$2")
  awk -v l="$1" -v a="$a" -v b="$b" -v d="$3" -v t="$4" -v u="$5" 'BEGIN {
    r = a / b
    verdict = t == "" ? "" : (r <= t ? sprintf("target <= %.2fx: met", t) : sprintf("target <= %.2fx: NOT MET", t))
    printf "%-34s app %8.1f %-3s baseline %8.1f %-3s ratio %5.3fx  %s\n", l, a / d, u, b / d, u, r, verdict }'
}
echo
echo "medians of $runs runs each (settle ${settle_ms} ms before memory is read):"
report "start-up to first render" 1 1 1.15 ms
report "peak RSS, UI process (VmHWM)" 2 1024 1.10 MiB
report "peak RSS, process tree (sum VmHWM)" 4 1024 1.10 MiB
report "RSS, process tree (sum VmRSS)" 3 1024 "" MiB
