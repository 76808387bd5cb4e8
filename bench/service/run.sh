#!/usr/bin/env bash
# Benchmark of orvane-service on loopback: GET funds of the 5,000-fund demo business and
# PATCH of one fund. Usage: bench/service/run.sh [path/to/orvane-service]
# Knobs: CONCURRENCY (4), COUNT (2000 per scenario), SECONDS_LIMIT (20 per scenario);
# with BENCH_CHECK=1, COUNT 200 and SECONDS_LIMIT 5.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-build}"
[[ $build == /* ]] || build="$here/../../$build"
bin="${1:-$build/bin/orvane-service}"
concurrency="${CONCURRENCY:-4}"
if [[ ${BENCH_CHECK:-0} == 1 ]]; then count="${COUNT:-200}" seconds="${SECONDS_LIMIT:-5}"
else count="${COUNT:-2000}" seconds="${SECONDS_LIMIT:-20}"; fi
work="$(mktemp -d)"
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bin" --port 0 --db "$work/bench.db" --seed demo >"$work/service.log" 2>&1 &
pid=$!
port=""
for _ in $(seq 1 300); do
  port="$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/service.log" | head -1)"
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || { echo "service did not start"; cat "$work/service.log"; exit 1; }
base="http://127.0.0.1:$port"

# Sign in the way a browser would: the development page's Continue form redirects to the
# loopback callback with the code, which is exchanged with the PKCE verifier.
verifier="$(head -c 48 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=\n')"
challenge="$(printf '%s' "$verifier" | openssl dgst -sha256 -binary | base64 | tr '+/' '-_' | tr -d '=\n')"
location="$(curl -s -o /dev/null -w '%{redirect_url}' -X POST "$base/desktop-auth" \
  --data-urlencode flow=sign-in --data-urlencode state=bench --data-urlencode "code_challenge=$challenge" \
  --data-urlencode port=8976 --data-urlencode email=demo@orvane.test --data-urlencode action=continue)"
code="${location##*code=}"
token="$(curl -s -X POST "$base/auth/bridge/exchange" -H 'Content-Type: application/json' \
  -d "{\"code\":\"$code\",\"code_verifier\":\"$verifier\"}" | sed -n 's/.*"access_token":"\([^"]*\)".*/\1/p')"
[[ -n "$token" ]] || { echo "sign-in failed"; exit 1; }
auth=(-H "Authorization: Bearer $token")
curl -sf -o /dev/null "${auth[@]}" -X POST "$base/api/class/connection/password" -d '{"username":"demo","password":"demo"}'
curl -sf -o /dev/null "${auth[@]}" -X PUT "$base/api/class/business-context" -d '{"businessCode":"DEL04"}'
fund="$base/api/class/businesses/DEL04/funds/DELSF0001"
body="$(curl -sf "${auth[@]}" "$fund" | node -e '
  let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
    const d = JSON.parse(s).fund.details; const data = d.Data && typeof d.Data === "object" ? d.Data : d;
    data.Notes = "bench edit"; console.log(JSON.stringify({ fields: data }));
  });')"

echo "orvane-service benchmark: concurrency $concurrency, up to $count requests or ${seconds}s each"
curl -s -o /dev/null -w "single GET funds: %{time_total}s %{size_download} bytes\n" "${auth[@]}" "$base/api/class/businesses/DEL04/funds"
ORVANE_TOKEN="$token" node "$here/loadgen.mjs" "$base/api/class/businesses/DEL04/funds" GET "$concurrency" "$count" "$seconds"
ORVANE_TOKEN="$token" ORVANE_BODY="$body" node "$here/loadgen.mjs" "$fund" PATCH "$concurrency" "$count" "$seconds"
