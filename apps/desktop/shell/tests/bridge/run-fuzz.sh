#!/usr/bin/env bash
# Builds the request-line fuzz target with clang++ (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for SECONDS.
#   run-fuzz.sh SECONDS [OUT_DIR]
# Crashes are written to OUT_DIR/artifacts/; the corpus grows in OUT_DIR/corpus.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../../../.." && pwd)"
seconds="${1:-60}"
out="${2:-$root/build-bridge/fuzz-request-line}"
cxx="${CXX:-clang++}"
case "$cxx" in *clang*) ;; *) cxx=clang++ ;; esac
mkdir -p "$out/corpus" "$out/artifacts"

url="$root/libs/url"
sources=("$here/fuzz_request_line.cpp" "$root/apps/desktop/shell/src/bridge/request_line.cpp"
         "$url/src/url.cpp" "$url/src/host.cpp" "$url/src/encoding.cpp")
bin="$out/fuzz_request_line"
if [[ ! -x "$bin" ]] || [[ -n "$(find "${sources[@]}" "$url/include" "$url/src" \
      "$root/apps/desktop/shell/src/bridge/request_line.hpp" -newer "$bin" 2>/dev/null | head -1)" ]]; then
  echo "building $bin"
  # clang 14 with libstdc++ 12 lacks std::expected; the URL library's fuzz
  # shim supplies the part it uses (a no-op where the real one exists).
  "$cxx" -std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -include "$url/fuzz/expected_compat.hpp" \
    -I"$root/apps/desktop/shell/src" -I"$url/include" -I"$url/src" -I"$root/libs/common/include" \
    "${sources[@]}" -licuuc -o "$bin"
fi

if [[ -z "$(ls -A "$out/corpus")" ]]; then
  printf 'GET /return HTTP/1.1\r\nHost: 127.0.0.1:8977\r\n\r\n' >"$out/corpus/return"
  printf 'GET /callback?state=abc&code=x%%20y+z&state=d HTTP/1.1\r\n\r\n' >"$out/corpus/callback"
  printf 'POST /favicon.ico HTTP/1.1\r\n' >"$out/corpus/icon"
  printf 'GET /?error=access_denied&error_description=%%E2%%82%%AC+%%FF\xc2\xa0HTTP/1.1\n' >"$out/corpus/error"
fi

echo "fuzzing for $seconds s"
exec "$bin" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$out/corpus"
