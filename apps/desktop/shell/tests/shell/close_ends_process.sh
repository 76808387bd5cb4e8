#!/usr/bin/env bash
# Closing the only window ends the application, with status 0.
#   close_ends_process.sh APP_BINARY CLOSE_WINDOW_TOOL
set -uo pipefail
app=$1 close_window=$2
"$app" >/dev/null 2>&1 &
pid=$!
sleep 2  # let the page load, so the close is not racing start-up
"$close_window" "Orvane Business Console" 20 || { kill "$pid"; exit 1; }
for _ in $(seq 100); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    status=$?
    echo "app ended with status $status after its window was closed"
    exit "$status"
  fi
  sleep 0.1
done
echo "app still running 10 s after its window was closed"
kill -9 "$pid"
exit 1
