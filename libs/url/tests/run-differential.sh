#!/usr/bin/env bash
# Longer differential runs: run-differential.sh SEED COUNT [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seed="${1:-1}"
count="${2:-20000}"
build="${3:-$here/../../../build-url}"
bin="$build/bin/orvane-url"
if [[ ! -x "$bin" ]]; then
  echo "no $bin: build the orvane-url target first (cmake --build $build --target orvane-url)" >&2
  exit 2
fi
exec node "$here/differential.mjs" --seed "$seed" --count "$count" --bin "$bin" \
  --wpt "$here/wpt/urltestdata.json"
