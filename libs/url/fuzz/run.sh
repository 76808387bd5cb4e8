#!/usr/bin/env bash
# Builds the libFuzzer target with clang++ (-fsanitize=fuzzer,address,undefined)
# and runs it for SECONDS with a seed corpus from the WPT inputs.
#   run.sh SECONDS [OUT_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lib="$here/.."
seconds="${1:-60}"
out="${2:-$here/../../../build-url/url-fuzz}"
cxx="${CXX:-clang++}"
case "$cxx" in *clang*) ;; *) cxx=clang++ ;; esac
wpt="$lib/tests/wpt/urltestdata.json"
mkdir -p "$out/corpus" "$out/artifacts"

bin="$out/fuzz_url"
sources=("$here/fuzz_url.cpp" "$lib/src/url.cpp" "$lib/src/host.cpp" "$lib/src/encoding.cpp")
if [[ ! -x "$bin" ]] || [[ -n "$(find "${sources[@]}" "$lib/src" "$lib/include" -newer "$bin" 2>/dev/null | head -1)" ]]; then
  echo "building $bin"
  "$cxx" -std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -include "$here/expected_compat.hpp" \
    -I"$lib/include" -I"$lib/src" "${sources[@]}" -licuuc -o "$bin"
fi

# Seed corpus: every WPT input, as "no base" and as "with base" entries.
if [[ -f "$wpt" && -z "$(ls -A "$out/corpus")" ]]; then
  node -e '
    const fs = require("fs");
    const [wpt, dir] = process.argv.slice(1);
    let i = 0;
    for (const c of JSON.parse(fs.readFileSync(wpt, "utf8"))) {
      if (typeof c !== "object") continue;
      fs.writeFileSync(`${dir}/wpt${i++}`, Buffer.concat([Buffer.from([0]), Buffer.from(c.input)]));
      if (c.base) fs.writeFileSync(`${dir}/wpt${i++}`, Buffer.from("\x01" + c.input + "\n" + c.base));
    }
    fs.writeFileSync(`${dir}/form`, "\x02a=b&c+d=%41%zz&&=");
    fs.writeFileSync(`${dir}/append`, "\x03http://h/p?x=1#f\nk=v w");
  ' "$wpt" "$out/corpus" 2>/dev/null || true
fi

echo "fuzzing for $seconds s"
exec "$bin" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$out/corpus"
