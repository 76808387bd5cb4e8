#!/usr/bin/env bash
# URL parsing benchmark: ours (bench-url) and Node's new URL() on the same
# inputs, in one run; prints ns per URL for each, the ratio, allocations per
# parse and the growth of parse time from 0.25 to 1 MB inputs.
#   bench/url/run.sh [MS_PER_MEASUREMENT]     (default 2000; 100 with BENCH_CHECK=1)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build-url}"
smallest=2000
[[ ${BENCH_CHECK:-0} == 1 ]] && smallest=100
ms="${1:-$smallest}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  gen=(); command -v ninja >/dev/null && gen=(-G Ninja)
  cmake -S "$root" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target bench-url -j 2 >/dev/null
ours_out="$("$build/bin/bench-url" "$here/urls.txt" --ms "$ms")"
node_out="$(node "$here/bench_node.mjs" "$here/urls.txt" --ms "$ms")"
echo "$ours_out"
echo "$node_out"
ours=$(awk '/^ours_ns_per_url/ {print $2}' <<<"$ours_out")
theirs=$(awk '/^node_ns_per_url/ {print $2}' <<<"$node_out")
awk -v o="$ours" -v n="$theirs" 'BEGIN { printf "throughput ratio (ours/node): %.2fx  (target >= 2x)\n", n / o }'
