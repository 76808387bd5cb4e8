#!/usr/bin/env bash
# Runs pages.test.mjs. The pages ping the fixed return port 8977, which a
# running app may hold; when we may make a private network namespace (root
# with unshare), the test gets a loopback of its own, else it runs here and
# skips the cases that need the port if it is taken.
set -euo pipefail
cd "$(dirname "$0")"
if [[ ! -d node_modules/playwright-core ]]; then
  echo "pages test: run 'npm ci' in $(pwd) first" >&2
  exit 1
fi
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec node --test pages.test.mjs'
fi
exec node --test pages.test.mjs
