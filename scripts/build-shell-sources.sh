#!/usr/bin/env bash
# Builds the desktop shell's generated sources of a configured build tree, and
# nothing else: among them the console, which every build tree builds into one
# folder of the source tree (apps/desktop/dist) and embeds from there. .ci/run
# has the sanitizer trees make them (scripts/test-tsan.sh and
# scripts/test-sanitize.sh with --prepare) before it builds those trees beside
# other builds, so that no two builds ever write that folder at once.
#   scripts/build-shell-sources.sh BUILD_DIR [JOBS]
set -euo pipefail
build=$1
mapfile -t sources < <(ninja -C "$build" -t targets all |
  awk -F': ' '$2 == "CUSTOM_COMMAND" && $1 ~ /^apps\/desktop\/shell\// && $1 !~ /CMakeFiles/ {print $1}')
((${#sources[@]})) || { echo "$0: no generated shell sources in $build" >&2; exit 1; }
cmake --build "$build" -j "${2:-2}" --target "${sources[@]}"
