#!/usr/bin/env bash
# make test-sanitize: the C++ code built with AddressSanitizer (LeakSanitizer
# included) and UndefinedBehaviorSanitizer in its own folder, then every ctest
# suite of that build: the C++ unit, socket-level and service tests, and the
# brief fuzz runs (which build their own sanitized fuzz targets with clang).
#   scripts/test-sanitize.sh [--build-only | --prepare]
#     SANITIZE_BUILD_DIR (default build-sanitize), JOBS (2)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-all}
case $mode in
  --build-only | --prepare | all) ;;
  *) echo "usage: $0 [--build-only | --prepare]" >&2; exit 2 ;;
esac
dir=${SANITIZE_BUILD_DIR:-build-sanitize}
started=$SECONDS

# -O1 keeps the sanitized tests quick; -g1 gives the reports their files and
# lines (line tables) without the full debug information, which took a third
# of the compile time of this build.
cmake -S . -B "$dir" -G Ninja -DORVANE_PROFILE=local -DORVANE_AUTOMATION=ON -DORVANE_SANITIZE=ON \
  -DCMAKE_C_FLAGS="-O1 -g1" -DCMAKE_CXX_FLAGS="-O1 -g1"
if [[ $mode == --prepare ]]; then
  scripts/build-shell-sources.sh "$dir" "${JOBS:-2}"
  exit
fi
cmake --build "$dir" -j "${JOBS:-2}"
built=$SECONDS
if [[ $mode == --build-only ]]; then
  echo "test-sanitize: built in $((built - started)) s"
  exit 0
fi

# Leaks of the system's GUI libraries (GTK, WebKitGTK, fontconfig) at exit are
# theirs, not ours: scripts/lsan-suppressions.txt names them.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
status=0
ctest --test-dir "$dir" --output-on-failure -j 2 --timeout 900 || status=$?
echo "test-sanitize: build $((built - started)) s, tests $((SECONDS - built)) s"
exit $status
