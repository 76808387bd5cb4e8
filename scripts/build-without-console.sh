#!/usr/bin/env bash
# Builds targets of a configured build tree, leaving out every target that
# needs the built console: every build tree builds the console into one
# folder of the source tree (apps/desktop/dist) and embeds it from there, so
# two trees doing that at once could embed a half-written console. .ci/run
# builds the sanitizer trees this way beside the test suites (which build the
# console themselves); their own runs build the rest later, one at a time.
#   scripts/build-without-console.sh BUILD_DIR JOBS [TARGET...]
# Without targets: every target that compiles sources.
set -euo pipefail
build=$1
jobs=$2
shift 2

# The console's build step, and the targets whose compiling waits on it.
# (awk reads the whole listing: a reader that stops early would end ninja by
# SIGPIPE, which pipefail turns into a failure of this script.)
stamp=$(ninja -C "$build" -t targets all | awk -F': ' '!found && $1 ~ /console-built\.stamp$/ && $1 !~ /^\// {print $1; found = 1}')
if [[ -z $stamp ]]; then
  echo "$0: no console build step found in $build; nothing built ahead" >&2
  exit 0
fi
mapfile -t console_targets < <(ninja -C "$build" -t query "$stamp" | sed -n 's/^ *cmake_object_order_depends_target_//p')

targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(ninja -C "$build" -t targets all |
    awk -F': ' '$2 ~ /^C(XX)?_COMPILER__/ {t = $2; sub(/^C(XX)?_COMPILER__/, "", t); sub(/_$/, "", t); print t}' | sort -u)
fi
kept=()
for target in "${targets[@]}"; do
  [[ " ${console_targets[*]} " == *" $target "* ]] || kept+=("$target")
done
echo "$0: building ${#kept[@]} targets in $build ahead; left for later: ${console_targets[*]}"
cmake --build "$build" -j "$jobs" --target "${kept[@]}"
