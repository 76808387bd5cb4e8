#!/usr/bin/env bash
# ThreadSanitizer run (make test-tsan): builds the test configuration with
# -fsanitize=thread in its own folder (build-tsan) and runs the tests of the
# threaded code (run time, log, shell commands and router, browser bridge,
# secure storage) and one end-to-end pass of the storage commands and of
# quitting through the real app. Fails on any report.
#   scripts/test-tsan.sh [--ahead]
#     --ahead: configure and build only what needs no built console
#     (scripts/build-without-console.sh; .ci/run does it beside other work)
# Reports are collected in artifacts/tsan/; the suppressions (GLib, GIO and
# GDBus internals only) are in tests/tsan.supp, one reason per entry.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
ahead=0
case ${1:-} in
  --ahead) ahead=1 ;;
  "") ;;
  *) echo "usage: $0 [--ahead]" >&2; exit 2 ;;
esac
build=${TSAN_BUILD_DIR:-build-tsan}
jobs=${JOBS:-2}
reports=$root/artifacts/tsan
started=$SECONDS

targets=(
  runtime_tests log_tests shell_tests close-window
  bridge_unit_tests bridge_socket_tests bridge_fixed_port_tests bridge_launcher_tests orvane-dump-pages
  storage_commands_test storage_unreachable_test storage_secret_service_test
  orvane-desktop
)
cmake -S . -B "$build" -G Ninja -DORVANE_PROFILE=local -DORVANE_AUTOMATION=ON -DORVANE_TSAN=ON >/dev/null || exit 1
if ((ahead)); then
  scripts/build-without-console.sh "$build" "$jobs" "${targets[@]}" || exit 1
  echo "tsan: built ahead in $((SECONDS - started)) s"
  exit 0
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}" || exit 1
echo "tsan: built in $((SECONDS - started)) s"

rm -rf "$reports"
mkdir -p "$reports"
# Reports go to files (one per process), so that those of the app, which runs
# under WebKitWebDriver, are seen too; halt_on_error=0 lets a run show all.
# ignore_noninstrumented_modules=1: interceptors called from a library the
# build did not instrument (GTK, WebKit and the rest of the window toolkit)
# are ignored, as the sanitizer cannot see the locks those libraries use;
# everything built here, which is all of our code, is checked in full.
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp ignore_noninstrumented_modules=1 log_path=$reports/report halt_on_error=0 second_deadlock_stack=1"

# Left out, as they test no threads and only time out under the sanitizer's
# slowdown: the 10 MB payload (a parse of some 90 s here), the result pages'
# script timings in Chromium, the start-up output read within 4 s, and the
# fuzz runs (their own clang build).
skipped='AHugePayloadIsAnsweredNotFatal|^bridge\.pages_chromium$|^shell\.startup_output$'

failed=()
ctest --test-dir "$build" --output-on-failure -j 2 --timeout 600 -LE fuzz \
  -R '^(runtime|log|shell|bridge|storage)\.' -E "$skipped" || failed+=(ctest)
BUILD_DIR=$build ORVANE_ARTIFACTS=$root/artifacts/tsan-e2e \
  tests/e2e/run.sh tests/e2e/storage.test.mjs tests/e2e/quit.test.mjs || failed+=(e2e)

shopt -s nullglob
found=("$reports"/report.*)
if ((${#found[@]})); then
  echo "tsan: ${#found[@]} report file(s) in $reports:"
  for file in "${found[@]}"; do
    echo "----- $file"
    cat "$file"
  done
  failed+=(reports)
fi
echo "tsan: done in $((SECONDS - started)) s"
if ((${#failed[@]})); then
  echo "tsan FAILED: ${failed[*]}"
  exit 1
fi
echo "tsan: no reports"
