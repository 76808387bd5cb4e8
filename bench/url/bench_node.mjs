// Times new URL() over the same URL list as bench-url.
//   node bench_node.mjs URLS_FILE [--ms N]
import fs from 'node:fs';

const file = process.argv[2];
const msIndex = process.argv.indexOf('--ms');
const budget = msIndex > 0 ? Number(process.argv[msIndex + 1]) : 2000;
const urls = fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.length);
let sink = 0;
function pass() {
  for (const u of urls) sink += new URL(u).href.length;
}
for (let i = 0; i < 200; i++) pass();  // warm up
let passes = 0;
const start = process.hrtime.bigint();
let elapsed = 0n;
do {
  pass();
  passes++;
  elapsed = process.hrtime.bigint() - start;
} while (elapsed < BigInt(budget) * 1000000n);
console.log(`node_ns_per_url ${(Number(elapsed) / (passes * urls.length)).toFixed(1)}`);
if (sink === 0) process.exit(1);
