// Loopback load generator: N workers on keep-alive connections send one request shape
// until `count` requests are done or `seconds` have passed; prints requests/s and latency.
import http from 'node:http';

const [url, method = 'GET', concurrency = '4', count = '2000', seconds = '20'] = process.argv.slice(2);
const token = process.env.ORVANE_TOKEN ?? '';
const body = process.env.ORVANE_BODY ?? '';
const target = new URL(url);
const agent = new http.Agent({ keepAlive: true, maxSockets: Number(concurrency) });
const total = Number(count);
const deadline = Date.now() + Number(seconds) * 1000;
const latencies = [];
let started = 0;
let failures = 0;

function one() {
  return new Promise((resolve) => {
    const t0 = process.hrtime.bigint();
    const req = http.request(
      {
        agent, host: target.hostname, port: target.port, path: target.pathname, method,
        headers: {
          Authorization: `Bearer ${token}`,
          ...(body ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) } : {}),
        },
      },
      (res) => {
        res.resume();
        res.on('end', () => {
          if (res.statusCode < 200 || res.statusCode > 299) failures++;
          latencies.push(Number(process.hrtime.bigint() - t0) / 1e6);
          resolve();
        });
      },
    );
    req.on('error', () => { failures++; resolve(); });
    if (body) req.write(body);
    req.end();
  });
}

async function worker() {
  while (started < total && Date.now() < deadline) {
    started++;
    await one();
  }
}

const t0 = Date.now();
await Promise.all(Array.from({ length: Number(concurrency) }, worker));
const elapsed = (Date.now() - t0) / 1000;
latencies.sort((a, b) => a - b);
const pct = (p) => latencies[Math.min(latencies.length - 1, Math.floor((p / 100) * latencies.length))] ?? 0;
console.log(
  `${method} ${target.pathname}: ${latencies.length} requests in ${elapsed.toFixed(2)} s, ` +
  `${(latencies.length / elapsed).toFixed(1)} req/s, p50 ${pct(50).toFixed(2)} ms, ` +
  `p99 ${pct(99).toFixed(2)} ms, failures ${failures}`,
);
agent.destroy();
process.exit(failures > 0 ? 1 : 0);
