#!/usr/bin/env bash
# Runs every benchmark that has a bench/NAME/run.sh, each under a heading,
# carrying on past a failing one, and lists the failures at the end.
#   bench/run.sh            every benchmark with its full counts (make bench)
#   bench/run.sh --check    every benchmark once with its smallest counts
#                           (make bench-check, which CI runs)
# A benchmark's exit status says whether it measured: it fails when it gives
# no figure (a probe that never saw what it waits for, a page that never
# answered), never because a figure misses its target; that is printed beside
# the figure ("NOT MET", "OVER BUDGET"), as timings on a shared or loaded
# machine are noise, not faults.
# With --check, BENCH_CHECK=1 is set for every benchmark: each run.sh then
# picks its smallest counts (a benchmark folder added later reads it too).
# A benchmark also fails the check when its output holds a figure that is no
# number (NaN, undefined, Infinity).
# Order: the quick size check first, the start-up runs (the longest) last;
# a benchmark folder not named here runs after these, in name order.
# BUILD_DIR (default build) is passed on as an absolute path; the service
# benchmark is given the service binary of that build when there is one.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${BUILD_DIR:-build}"
[[ $build == /* ]] || build="$root/$build"
export BUILD_DIR="$build"
check=0
case ${1:-} in
  --check) check=1; export BENCH_CHECK=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

order=(bundle url storage service startup)
names=()
for name in "${order[@]}"; do [[ -f $here/$name/run.sh ]] && names+=("$name"); done
for script in "$here"/*/run.sh; do
  [[ -f $script ]] || continue
  name="$(basename "$(dirname "$script")")"
  [[ " ${order[*]} " == *" $name "* ]] || names+=("$name")
done

output=$(mktemp)
trap 'rm -f "$output"' EXIT
failed=()
times=()
for name in "${names[@]}"; do
  args=()
  if [[ $name == service && -x $build/bin/orvane-service ]]; then args=("$build/bin/orvane-service"); fi
  printf '\n===== %s =====\n' "$name"
  started=$SECONDS
  bash "$here/$name/run.sh" "${args[@]}" 2>&1 | tee "$output"
  status=${PIPESTATUS[0]}
  took=$((SECONDS - started))
  times+=("$name ${took}s")
  if [[ $status != 0 ]]; then
    printf -- '----- %s: FAILED (status %d) after %d s\n' "$name" "$status" "$took"
    failed+=("$name")
  elif ((check)) && grep -qwE 'NaN|undefined|Infinity|-?nan' "$output"; then
    printf -- '----- %s: FAILED: a figure is no number: %s\n' "$name" \
      "$(grep -wE 'NaN|undefined|Infinity|-?nan' "$output" | head -n 1)"
    failed+=("$name")
  else
    printf -- '----- %s: done in %d s\n' "$name" "$took"
  fi
done

echo
echo "times: ${times[*]}"
if ((${#failed[@]})); then
  echo "benchmarks failed: ${failed[*]} (of ${#names[@]}: ${names[*]})"
  exit 1
fi
echo "all ${#names[@]} benchmarks ran$( ((check)) && echo ' once with their smallest counts, each giving its figures'): ${names[*]}"
