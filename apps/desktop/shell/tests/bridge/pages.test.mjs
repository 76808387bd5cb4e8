// The sign-in result pages in headless Chromium (Debian's /usr/bin/chromium,
// never a downloaded browser): each page pings the return listener once after
// its delay, shows its help text when the tab stays open, and raises no error
// when nothing listens on the return port.
//
// Run: node --test pages.test.mjs, with ORVANE_DUMP_PAGES pointing at the
// orvane-dump-pages tool (ctest sets it) and `npm ci` done in this folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const CHROMIUM = process.env.ORVANE_CHROMIUM ?? '/usr/bin/chromium';
const RETURN_PORT = 8977;
const PAGES = [
  { name: 'success', file: 'success.html', status: 200, delay: 160 },
  { name: 'issue', file: 'issue.html', status: 400, delay: 220 },
];

const missing = !fs.existsSync(CHROMIUM)
  ? `no Chromium at ${CHROMIUM}`
  : !process.env.ORVANE_DUMP_PAGES
    ? 'ORVANE_DUMP_PAGES is not set'
    : null;
if (missing) console.log(`# skipping the page tests: ${missing}`);

let browser;
let pageServer;
const served = []; // request paths the page server saw
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-pages-'));

// Serves the dumped pages the way the callback listener does.
function startPageServer() {
  const server = http.createServer((request, response) => {
    served.push(request.url);
    const page = PAGES.find((p) => request.url === `/${p.name}`);
    if (page) {
      const body = fs.readFileSync(path.join(dir, page.file));
      response.writeHead(page.status, {
        'Content-Type': 'text/html; charset=utf-8',
        'Content-Length': body.length,
        Connection: 'close',
      });
      response.end(body);
    } else if (request.url === '/favicon.ico') {
      const body = fs.readFileSync(path.join(dir, 'favicon.ico'));
      response.writeHead(200, { 'Content-Type': 'image/x-icon', 'Content-Length': body.length });
      response.end(body);
    } else {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Stands in for the return listener: records each request line with its
// arrival time and answers 204 like the shell.
function startReturnListener() {
  const lines = [];
  const server = net.createServer((socket) => {
    socket.once('data', (data) => {
      lines.push({ line: data.toString('latin1').split('\r\n')[0], at: Date.now() });
      socket.end('HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n');
    });
    socket.on('error', () => {});
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(RETURN_PORT, '127.0.0.1', () => resolve({ server, lines }));
  });
}

async function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Opens a page the way a browser tab that cannot be closed by script holds it.
async function openPage(name) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto('about:blank');
  await page.goto(`http://127.0.0.1:${pageServer.address().port}/${name}`);
  const loadedAt = await page.evaluate(() => performance.timing.domContentLoadedEventStart);
  return { page, errors, loadedAt };
}

before(async () => {
  if (missing) return;
  execFileSync(process.env.ORVANE_DUMP_PAGES, [dir]);
  pageServer = await startPageServer();
  const { chromium } = await import('playwright-core');
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
});

after(async () => {
  await browser?.close();
  pageServer?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

for (const { name, delay } of PAGES) {
  test(`${name} page: one return request after ${delay} ms, then the help text`, { skip: missing ?? false }, async (t) => {
    if (!(await portIsFree(RETURN_PORT))) return t.skip(`port ${RETURN_PORT} is in use`);
    const { server, lines } = await startReturnListener();
    served.length = 0;
    try {
      const { page, errors, loadedAt } = await openPage(name);
      await page.locator('#closeHelp').waitFor({ state: 'visible', timeout: 5000 });
      const helpAfter = Date.now() - loadedAt;
      await sleep(600); // room for any stray second ping

      assert.deepEqual(lines.map((l) => l.line), ['GET /return HTTP/1.1']);
      const pingAfter = lines[0].at - loadedAt;
      // Timers only ever fire late, and much later on a loaded machine: the
      // lower bounds are the page's behaviour, the upper ones only say that
      // the ping and the help text came at all while the page was open.
      assert.ok(pingAfter >= delay - 10 && pingAfter < 5000, `ping ${pingAfter} ms after load`);
      assert.ok(helpAfter >= delay + 370 - 20 && helpAfter < 5000, `help ${helpAfter} ms after load`);
      assert.equal(await page.locator('#closeHelp').textContent(),
        'If this tab stays open, close it manually and return to the desktop app.');
      assert.deepEqual(errors, []);

      // The button runs the same again: one more ping.
      await page.getByRole('button', { name: 'Return to Orvane Desktop' }).click();
      await sleep(300);
      assert.equal(lines.length, 2);
      assert.equal(lines[1].line, 'GET /return HTTP/1.1');

      // Nothing fetched but the page itself and its icon.
      const others = served.filter((url) => url !== `/${name}` && url !== '/favicon.ico');
      assert.deepEqual(others, []);
      await page.close();
    } finally {
      server.close();
    }
  });

  test(`${name} page: no error without a return listener`, { skip: missing ?? false }, async (t) => {
    if (!(await portIsFree(RETURN_PORT))) return t.skip(`port ${RETURN_PORT} is in use`);
    const { page, errors } = await openPage(name);
    await page.locator('#closeHelp').waitFor({ state: 'visible', timeout: 5000 });
    assert.deepEqual(errors, []);
    assert.equal(await page.locator('h1').count(), 1);
    await page.close();
  });
}
