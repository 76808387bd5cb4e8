#!/usr/bin/env bash
# Runs every benchmark that has a bench/NAME/run.sh, each under a heading,
# carrying on past a failing one, and lists the failures at the end.
#   bench/run.sh            (make bench calls it with BUILD_DIR set)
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

order=(bundle url storage service startup)
names=()
for name in "${order[@]}"; do [[ -f $here/$name/run.sh ]] && names+=("$name"); done
for script in "$here"/*/run.sh; do
  [[ -f $script ]] || continue
  name="$(basename "$(dirname "$script")")"
  [[ " ${order[*]} " == *" $name "* ]] || names+=("$name")
done

failed=()
for name in "${names[@]}"; do
  args=()
  if [[ $name == service && -x $build/bin/orvane-service ]]; then args=("$build/bin/orvane-service"); fi
  printf '\n===== %s =====\n' "$name"
  started=$SECONDS
  if bash "$here/$name/run.sh" "${args[@]}"; then
    printf -- '----- %s: done in %d s\n' "$name" $((SECONDS - started))
  else
    status=$?
    printf -- '----- %s: FAILED (status %d) after %d s\n' "$name" "$status" $((SECONDS - started))
    failed+=("$name")
  fi
done

echo
if ((${#failed[@]})); then
  echo "benchmarks failed: ${failed[*]} (of ${#names[@]}: ${names[*]})"
  exit 1
fi
echo "all ${#names[@]} benchmarks ran: ${names[*]}"
