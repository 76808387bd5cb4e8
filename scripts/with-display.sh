#!/usr/bin/env bash
# Runs a command with a virtual X display (Xvfb) when none is set.
#   scripts/with-display.sh CMD [ARGS...]
# Exits with CMD's status; the display ends with it.
set -euo pipefail
if [[ -n ${DISPLAY:-} && ${ORVANE_FORCE_XVFB:-} != 1 ]]; then
  exec "$@"
fi
fifo=$(mktemp -u "${TMPDIR:-/tmp}/orvane-xvfb.XXXXXX")
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -f "$fifo"' EXIT
read -r number <"$fifo"
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
status=0
"$@" || status=$?
exit "$status"
