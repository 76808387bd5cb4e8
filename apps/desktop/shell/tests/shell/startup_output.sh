#!/usr/bin/env bash
# What a normal run writes on standard output: nothing, except the return
# listener's one warning when its port is taken, and one warning when there is
# no session bus (the app then starts without checking for a running
# instance). Runs the real app briefly on a virtual display for each case.
#   startup_output.sh APP_BINARY
set -uo pipefail
app=$1
failures=0

# How long a run that should write nothing is watched, in milliseconds: four
# seconds, or three times as long as the slowest run that had something to
# write took to write it, whichever is longer (a loaded machine starts the app
# slowly).
quiet_ms=4000
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Runs the app with the given environment until its stdout matches $until (a
# regex; then one second more; empty: watch for $quiet_ms), at most 60
# seconds; leaves its stdout in $output, and in $shown whether its window was
# on the screen at the end.
until=
output=
shown=
run_app() {
  local out started elapsed pid
  out=$(mktemp)
  started=$(now_ms)
  env "$@" "$app" >"$out" 2>/dev/null &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    elapsed=$(( $(now_ms) - started ))
    if [[ -n $until ]]; then
      if [[ $(cat "$out") =~ $until ]]; then
        (( elapsed * 3 > quiet_ms )) && quiet_ms=$(( elapsed * 3 ))
        sleep 1 # anything written right after it shows too
        break
      fi
      (( elapsed > 60000 )) && break
    else
      (( elapsed > quiet_ms )) && break
    fi
    sleep 0.1
  done
  shown=no
  kill -0 "$pid" 2>/dev/null && [[ -n $(xdotool search --onlyvisible --name '^Orvane Business Console$') ]] && shown=yes
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  output=$(cat "$out")
  rm -f "$out"
}

hold_port() {
  python3 -c 'import socket,sys,time
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 8977)); s.listen(1); print("ready", flush=True); time.sleep(60)' &
  holder=$!
  for _ in $(seq 50); do
    python3 -c 'import socket; socket.create_connection(("127.0.0.1", 8977), 0.2)' 2>/dev/null && return
    sleep 0.1
  done
}

check() { # name, expected regex over the whole output (or EMPTY), output
  local name=$1 expected=$2 output=$3
  if [[ $expected == EMPTY && -z $output ]] || [[ $expected != EMPTY && $output =~ $expected ]]; then
    echo "ok   $name"
  else
    echo "FAIL $name: got [$output]"
    failures=$((failures + 1))
  fi
}

stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z'
warning="^${stamp}  WARN orvane_desktop: desktop return listener unavailable error=[^[:cntrl:]]+ port=8977$"

# The runs with something to write come first, so the quiet runs are watched
# for long enough on this machine.
hold_port
until='desktop return listener unavailable'
run_app -u ORVANE_LOG NO_COLOR=1
check "port taken, default filter: the one warning line" "$warning" "$output"
run_app -u ORVANE_LOG NO_COLOR=
check "port taken, NO_COLOR empty: colours stay on" $'\e\\[' "$output"
run_app ORVANE_LOG=gtk=debug,orvane_desktop=warn NO_COLOR=1
check "port taken, toolkit at debug: our warning still written" "WARN orvane_desktop: desktop return listener unavailable" "$output"
until=
run_app ORVANE_LOG= NO_COLOR=1
check "port taken, empty filter: the default is not applied" EMPTY "$output"
kill "$holder" 2>/dev/null

run_app -u ORVANE_LOG NO_COLOR=1
check "port free, default filter: nothing on stdout" EMPTY "$output"

until='no session bus'
run_app -u ORVANE_LOG NO_COLOR=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus
check "no session bus: the one line saying so" \
  "^${stamp}  WARN orvane_desktop: no session bus; this start does not check for a running instance$" "$output"
check "no session bus: the window opens all the same" yes "$shown"

echo "$(( 7 - failures )) passed, $failures failed"
((failures == 0))
