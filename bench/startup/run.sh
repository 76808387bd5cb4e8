#!/usr/bin/env bash
# Start-up benchmark: milliseconds from exec to the console's first render
# (the dark "Sign in" button showing on screen) and memory, of orvane-desktop
# against bench-bare-window (a bare GTK + WebKitGTK window serving the same
# built console from disk, with the app's web engine settings), run
# alternately on a fresh Xvfb display inside a private keyring session.
# Prints medians and the ratios app/baseline.
#   bench/startup/run.sh [RUNS]        (default 9 measured runs of each;
#                                       1 with BENCH_CHECK=1)
# The probe (bench-first-pixel) looks for the button anywhere on the screen:
# the first solid block of its colour at least 64x24 pixels, so a change of
# layout cannot move it out of sight. It checks itself first: blocks placed
# at random are found where they were put, a smaller one is not, and a target
# that quits is reported.
# Knobs: BUILD_DIR (default build), STARTUP_TIMEOUT_MS (30000),
# STARTUP_SETTLE_MS (1500), STARTUP_CHECK=0 skips the probe's self-check,
# STARTUP_BUILD=0 measures the binaries already built instead of building.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-build}"
[[ $build == /* ]] || build="$root/$build"

if [[ ${BENCH_STARTUP_STAGE:-} != inner ]]; then
  runs="${1:-9}"
  [[ -z ${1:-} && ${BENCH_CHECK:-0} == 1 ]] && runs=1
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
# The looked-for block: the "Sign in" button's colour, smaller than the part
# of the button left of its label.
probe_args=(--size 64x24 --color 111827 --tolerance 3)
work="$(mktemp -d "${TMPDIR:-/tmp}/bench-startup.XXXXXX")"
trap 'rm -rf "$work"' EXIT
for f in "$probe" "${app[0]}" "${base[0]}"; do
  [[ -x $f ]] || { echo "startup: $f is missing" >&2; exit 1; }
done
[[ -f $dist/index.html ]] || { echo "startup: $dist/index.html is missing" >&2; exit 1; }

# A page of the bare window holding one block of the colour, WxH at (X, Y).
block_page() { # dir width height x y
  mkdir -p "$1"
  printf '<!doctype html><body style="margin:0;background:#fff"><div style="position:absolute;left:%spx;top:%spx;width:%spx;height:%spx;background:#111827"></div></body>\n' \
    "$4" "$5" "$2" "$3" >"$1/index.html"
}
# The probe on a page of the bare window: its status, output in $work/check.out.
probe_page() { # dir timeout-ms
  local status=0
  "$probe" "${probe_args[@]}" --timeout-ms "$2" --settle-ms 0 -- "${base[0]}" "$1" \
    >"$work/check.out" 2>"$work/check.err" || status=$?
  echo "$status"
}
self_check_failed() {
  echo "startup: self-check failed: $1" >&2
  cat "$work/check.out" "$work/check.err" >&2
  exit 1
}

# The probe checks itself. Two blocks placed at random must be found where
# they were put (the difference of the two places, whatever the window's
# own place on the screen); a block smaller than the one looked for must time
# out with a message and no figure; a target that quits must be reported.
if [[ ${STARTUP_CHECK:-1} != 0 ]]; then
  places=()
  for i in 1 2; do
    x=$((RANDOM % 700)) y=$((RANDOM % 560))
    block_page "$work/placed$i" 120 40 "$x" "$y"
    status=$(probe_page "$work/placed$i" 15000)
    [[ $status == 0 ]] || self_check_failed "a 120x40 block at ($x, $y) was not found (status $status)"
    read -r fx fy < <(awk '$1 == "block_at" {print $2, $3}' "$work/check.out")
    places+=("$x $y $fx $fy")
  done
  read -r x1 y1 fx1 fy1 <<<"${places[0]}"
  read -r x2 y2 fx2 fy2 <<<"${places[1]}"
  if ((fx2 - fx1 != x2 - x1 || fy2 - fy1 != y2 - y1)); then
    self_check_failed "blocks placed at ($x1, $y1) and ($x2, $y2) were found at ($fx1, $fy1) and ($fx2, $fy2)"
  fi
  block_page "$work/small" 48 24 200 200
  status=$(probe_page "$work/small" 4000)
  if [[ $status != 3 ]] || grep -q first_pixel_ms "$work/check.out"; then
    self_check_failed "a page with a block smaller than 64x24 gave status $status"
  fi
  status=0
  "$probe" "${probe_args[@]}" --timeout-ms 5000 -- false >"$work/check.out" 2>"$work/check.err" || status=$?
  if [[ $status != 4 ]] || grep -q first_pixel_ms "$work/check.out"; then
    self_check_failed "a target that quits at once gave status $status"
  fi
  echo "probe self-check: blocks placed at ($x1, $y1) and ($x2, $y2) found at ($fx1, $fy1) and ($fx2, $fy2);" \
    "a smaller block timed out with no figure; a quitting target was reported: ok"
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
report "start-up to first render" 1 1 1.05 ms
report "peak RSS, UI process (VmHWM)" 2 1024 1.05 MiB
report "peak RSS, process tree (sum VmHWM)" 4 1024 1.10 MiB
report "RSS, process tree (sum VmRSS)" 3 1024 "" MiB
