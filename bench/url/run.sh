#!/usr/bin/env bash
# URL parsing benchmark: ours (bench-url) and Node's new URL() on the same
# inputs, in one run; prints ns per URL for each, the ratio, allocations per
# parse and the growth of parse time from 0.25 to 1 MB inputs.
#   bench/url/run.sh [MS_PER_MEASUREMENT]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build-url}"
ms="${1:-2000}"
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
