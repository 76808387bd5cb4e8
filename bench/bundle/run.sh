#!/usr/bin/env bash
# Size of the built console: bytes of every JS and CSS file in
# apps/desktop/dist/assets and of index.html, raw and Brotli-compressed at
# quality 11 (node's zlib), with the totals against the target
# (all JS <= 60 KiB raw).
#   bench/bundle/run.sh [DIST_DIR]     (default apps/desktop/dist)
# When DIST_DIR has no index.html, the console is built first (npm run build).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
dist="${1:-$root/apps/desktop/dist}"

if [[ ! -f $dist/index.html && -z ${1:-} ]]; then
  echo "bundle: $dist is empty; building the console ..."
  (cd "$root/apps/desktop/ui" && npm run --silent build) >/dev/null
fi
[[ -f $dist/index.html ]] || { echo "bundle: $dist/index.html is missing" >&2; exit 1; }

node - "$dist" <<'JS'
const fs = require("node:fs");
const path = require("node:path");
const zlib = require("node:zlib");
const dist = process.argv[2];
const JS_TARGET = 60 * 1024;

const brotli = (bytes) =>
  zlib.brotliCompressSync(bytes, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  }).length;

const assetsDir = path.join(dist, "assets");
const names = fs.existsSync(assetsDir) ? fs.readdirSync(assetsDir).sort() : [];
const rows = [];
for (const name of names) {
  const kind = name.endsWith(".js") || name.endsWith(".mjs") ? "js" : name.endsWith(".css") ? "css" : null;
  if (!kind) continue;
  const bytes = fs.readFileSync(path.join(assetsDir, name));
  rows.push({ kind, name: `assets/${name}`, raw: bytes.length, br: brotli(bytes) });
}
const html = fs.readFileSync(path.join(dist, "index.html"));
rows.push({ kind: "html", name: "index.html", raw: html.length, br: brotli(html) });
if (!rows.some((r) => r.kind === "js")) {
  console.error(`bundle: no JavaScript in ${assetsDir}`);
  process.exit(1);
}

const pad = (text, n) => String(text).padEnd(n);
const num = (n, w = 10) => n.toLocaleString("en-US").padStart(w);
console.log(`${pad("file", 34)}${"raw B".padStart(10)}${"brotli B".padStart(10)}`);
for (const r of rows) console.log(`${pad(r.name, 34)}${num(r.raw)}${num(r.br)}`);
const total = (kind) =>
  rows.filter((r) => r.kind === kind).reduce((s, r) => ({ raw: s.raw + r.raw, br: s.br + r.br }), { raw: 0, br: 0 });
console.log("");
for (const kind of ["js", "css", "html"]) {
  const t = total(kind);
  console.log(`${pad(`total ${kind}`, 34)}${num(t.raw)}${num(t.br)}`);
}
const all = ["js", "css", "html"].map(total).reduce((s, t) => ({ raw: s.raw + t.raw, br: s.br + t.br }));
console.log(`${pad("total (js + css + html)", 34)}${num(all.raw)}${num(all.br)}`);
const js = total("js");
const met = js.raw <= JS_TARGET;
console.log(
  `\nJS raw ${(js.raw / 1024).toFixed(1)} KiB of ${JS_TARGET / 1024} KiB allowed ` +
    `(${((100 * js.raw) / JS_TARGET).toFixed(0)}%): target JS <= 60 KiB raw: ${met ? "met" : "NOT MET"}`,
);
JS
