#!/usr/bin/env bash
# What a normal run writes on standard output: nothing, except the return
# listener's one warning when its port is taken. Runs the real app briefly on
# a virtual display for each case.
#   startup_output.sh APP_BINARY
set -uo pipefail
app=$1
failures=0

# Runs the app for a few seconds with the given environment; prints its stdout.
run_app() {
  env "$@" timeout -s TERM 4 "$app" 2>/dev/null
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

check "port free, default filter: nothing on stdout" EMPTY "$(run_app -u ORVANE_LOG NO_COLOR=1)"

hold_port
check "port taken, default filter: the one warning line" "$warning" "$(run_app -u ORVANE_LOG NO_COLOR=1)"
check "port taken, NO_COLOR empty: colours stay on" $'\e\\[' "$(run_app -u ORVANE_LOG NO_COLOR=)"
check "port taken, empty filter: the default is not applied" EMPTY "$(run_app ORVANE_LOG= NO_COLOR=1)"
check "port taken, toolkit at debug: our warning still written" "WARN orvane_desktop: desktop return listener unavailable" \
  "$(run_app ORVANE_LOG=gtk=debug,orvane_desktop=warn NO_COLOR=1)"
kill "$holder" 2>/dev/null

echo "$(( 5 - failures )) passed, $failures failed"
((failures == 0))
