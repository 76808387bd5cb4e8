#!/usr/bin/env bash
# Runs every test suite of the test build (make test):
#   unit  ctest: C++ unit, socket-level and service tests, the URL conformance,
#         differential and brief fuzz runs, the result pages in Chromium
#   ui    vitest: the console's unit tests
#   e2e   the real app under Xvfb, driven by WebKitWebDriver
#   scripts/test.sh [unit|ui|e2e]...   (all when none given)
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
suites=("$@")
((${#suites[@]})) || suites=(unit ui e2e)

failed=()
for suite in "${suites[@]}"; do
  echo "=== $suite tests"
  case $suite in
    unit) ctest --test-dir "$BUILD_DIR" --output-on-failure -j 2 --timeout 600 || failed+=("$suite") ;;
    ui) (cd apps/desktop/ui && npx vitest run) || failed+=("$suite") ;;
    e2e) BUILD_DIR=$BUILD_DIR tests/e2e/run.sh || failed+=("$suite") ;;
    *) echo "unknown suite $suite" >&2; exit 2 ;;
  esac
done

if ((${#failed[@]})); then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed: ${suites[*]}"
