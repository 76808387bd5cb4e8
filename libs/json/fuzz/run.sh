#!/usr/bin/env bash
# Builds the JSON reader's libFuzzer target with clang++ (-fsanitize=fuzzer,
# address,undefined) and runs it for SECONDS from a small seed corpus.
#   run.sh SECONDS [OUT_DIR]
# Crashes are written to OUT_DIR/artifacts/; the corpus grows in OUT_DIR/corpus.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-60}"
out="${2:-$root/build/json-fuzz}"
cxx="${CXX:-clang++}"
case "$cxx" in *clang*) ;; *) cxx=clang++ ;; esac
mkdir -p "$out/corpus" "$out/artifacts"

bin="$out/fuzz_json"
sources=("$here/fuzz_json.cpp")
if [[ ! -x "$bin" ]] || [[ -n "$(find "${sources[@]}" "$here/../include" -newer "$bin" 2>/dev/null | head -1)" ]]; then
  echo "building $bin"
  # clang 14 with libstdc++ 12 lacks std::expected; the URL library's fuzz
  # shim supplies the part the reader uses (a no-op where the real one exists).
  "$cxx" -std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -include "$root/libs/url/fuzz/expected_compat.hpp" \
    -I"$here/../include" -I"$root/libs/common/include" "${sources[@]}" -o "$bin"
fi

# Seed corpus: the first byte is the limit selector (0x00: the default limit).
if [[ -z "$(ls -A "$out/corpus")" ]]; then
  printf '\x00{"name":"open_url","args":{"url":"https://a"}}' >"$out/corpus/call"
  printf '\x00{"fields":{"Notes":[[["x",1.5e3,-0,null,true]]]}}' >"$out/corpus/patch"
  printf '\x03[[[[]]]]' >"$out/corpus/deep"
  printf '\x02{"a":{"b":1},"c":[2]}' >"$out/corpus/siblings"
  printf '\x00"\\u00e9\\ud83d\\ude00"' >"$out/corpus/escapes"
  printf '\x00{"a":{"b":{"c":1}},"a":[2]}' >"$out/corpus/repeated"
fi

echo "fuzzing for $seconds s"
exec "$bin" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$out/corpus"
