#!/usr/bin/env bash
# Update download memory: a 100 MiB package, signed pre-hashed with a
# throwaway minisign key and served on loopback, downloaded by the update
# client (anonymous file, hashed as it arrives, then verified) and, as the
# baseline in the same process and run, fetched through the same HTTP client
# with every chunk dropped. Prints the peak memory above idle of each, the
# ratio against the target (< 32 MiB above idle) and the throughputs.
#   bench/update-download/run.sh [ROUNDS] [MIB]    (3 rounds of 100 MiB; 1 round with BENCH_CHECK=1)
# BUILD_DIR names a configured build tree (default: build). Opens a port on
# 127.0.0.1: run it inside a private network namespace on a shared machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
rounds=${1:-3}
[[ -z ${1:-} && ${BENCH_CHECK:-0} == 1 ]] && rounds=1
mib=${2:-100}
cmake --build "$build" --target bench-update-download -j2 >/dev/null
binary=$build/bin/bench-update-download
[[ -x $binary ]] || binary=$(find "$build" -name bench-update-download -type f -perm -u+x | head -n1)
[[ -x $binary ]] || { echo "run.sh: bench-update-download was not built in $build" >&2; exit 1; }

work=$(mktemp -d)
server=""
trap '[[ -n $server ]] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/feed"
head -c $((mib * 1048576)) /dev/urandom >"$work/feed/package.tar.gz"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/feed/package.tar.gz" -x "$work/feed/package.tar.gz.minisig" \
  -t $'timestamp:0\tfile:package.tar.gz\tversion:0.2.8' >/dev/null

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base=http://127.0.0.1:$port
python3 - "$work/feed/latest.json" "$base/package.tar.gz" "$(base64 -w0 "$work/feed/package.tar.gz.minisig")" <<'PY'
import json, sys
entry = {"url": sys.argv[2], "signature": sys.argv[3]}
json.dump({"version": "0.2.8", "platforms": {key: entry for key in
          ("linux-x86_64-app", "linux-x86_64", "linux-aarch64-app", "linux-aarch64")}}, open(sys.argv[1], "w"))
PY
python3 -m http.server --bind 127.0.0.1 --directory "$work/feed" "$port" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do curl -sf -o /dev/null "$base/latest.json" && break; sleep 0.1; done

echo "package: $mib MiB, pre-hashed signature; $rounds rounds, the order rotating"
"$binary" "$base/latest.json" "$(base64 -w0 "$work/key.pub")" "$base/package.tar.gz" "$rounds"
