#!/usr/bin/env bash
# make test-sanitize: the C++ code built with AddressSanitizer (LeakSanitizer
# included) and UndefinedBehaviorSanitizer in its own folder, then every ctest
# suite of that build: the C++ unit, socket-level and service tests, and the
# brief fuzz runs (which build their own sanitized fuzz targets with clang).
#   scripts/test-sanitize.sh [--ahead]    SANITIZE_BUILD_DIR (default build-sanitize), JOBS (2)
#     --ahead: configure and build only what needs no built console
#     (scripts/build-without-console.sh; .ci/run does it beside other work)
set -euo pipefail
cd "$(dirname "$0")/.."
ahead=0
case ${1:-} in
  --ahead) ahead=1 ;;
  "") ;;
  *) echo "usage: $0 [--ahead]" >&2; exit 2 ;;
esac
dir=${SANITIZE_BUILD_DIR:-build-sanitize}
started=$SECONDS

# -O1 keeps the sanitized tests quick; -g1 gives the reports their files and
# lines (line tables) without the full debug information, which took a third
# of the compile time of this build.
cmake -S . -B "$dir" -G Ninja -DORVANE_PROFILE=local -DORVANE_AUTOMATION=ON -DORVANE_SANITIZE=ON \
  -DCMAKE_C_FLAGS="-O1 -g1" -DCMAKE_CXX_FLAGS="-O1 -g1"
if ((ahead)); then
  scripts/build-without-console.sh "$dir" "${JOBS:-2}"
  echo "test-sanitize: built ahead in $((SECONDS - started)) s"
  exit 0
fi
cmake --build "$dir" -j "${JOBS:-2}"
built=$SECONDS

# Leaks of the system's GUI libraries (GTK, WebKitGTK, fontconfig) at exit are
# theirs, not ours: scripts/lsan-suppressions.txt names them.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
status=0
ctest --test-dir "$dir" --output-on-failure -j 2 --timeout 900 || status=$?
echo "test-sanitize: build $((built - started)) s, tests $((SECONDS - built)) s"
exit $status
