// Differential test: random and mutated URL strings through orvane-url and
// through Node's built-in URL; every component must agree.
//
//   node differential.mjs --seed 1 --count 3000 --bin path/to/orvane-url [--wpt urltestdata.json]
//
// Node 20's URL differs from the current WHATWG URL Standard (which the WPT data
// checks and orvane-url follows) in the classes below. Classes 1-3 rewrite Node's
// answer into the standard's before comparing ("adjusted"); classes 4-7 are
// skipped ("excluded"), each only under the narrow condition given.
//  1. A U+0020 SPACE in an opaque path right before '?' or '#' is now "%20"
//     (Node keeps the space).
//  2. The path percent-encode set now holds U+005E (^) (Node leaves '^' raw).
//  3. Node drops the last path item of a non-special URL whose path ends in a
//     double-dot segment that empties it ("sc://d/.." gives "sc://d"); shortening
//     and then appending the empty string leaves the path « "" », so "sc://d/".
//  4. Node resolves some scheme-less inputs that contain ':' (e.g. "1:/a",
//     "//h:1/") against a base with an opaque path ("data:text/plain,x",
//     "sc:opaque"); the no scheme state fails every input but "#..." there.
//     Skipped when the input has no scheme, does not start with '#', Node
//     succeeds and we fail for that reason.
//  5. An ASCII domain whose UTS #46 ToASCII fails (e.g. an "xn--" label that is
//     not valid Punycode) is now taken ASCII-lowercased (Node fails the URL).
//     Skipped when Node fails, we succeed, and our hostname is ASCII with an
//     "xn--" label.
//  6. Node accepts some Bidi domain names that UTS #46 CheckBidi (the rules of
//     RFC 5893) rejects, e.g. "1.2.3.4\u0645\u062b\u0627\u0644." whose label "1" does
//     not start with an L, R or AL character. Skipped when Node succeeds, our
//     domain to ASCII fails, and the input holds a right-to-left code point.
//  7. Node does not shorten a file URL's path whose first item starts like a
//     drive letter but is longer ("file:///a:b/.." gives "file:///a:b/"); only an
//     item that is exactly a normalized drive letter ("a:") is kept. Skipped when
//     Node's first path item is such an item and the input has a double-dot segment.
//  8. Node leaves a last "." or ".." item in the path when an earlier item starts
//     with '.' ("http://h/a/.b/.." gives "/a/.b/.."); the path state never keeps a
//     single-dot or double-dot segment as a path item. Skipped when Node's
//     (non-opaque) pathname has such an item.
import { spawn } from 'node:child_process';
import fs from 'node:fs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []));
const seed = Number(args.seed ?? 1);
const count = Number(args.count ?? 3000);
const bin = args.bin;
if (!bin) {
  console.error('usage: differential.mjs --seed N --count N --bin orvane-url [--wpt urltestdata.json]');
  process.exit(2);
}

// mulberry32
let state = seed >>> 0;
function rand() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const int = (n) => Math.floor(rand() * n);
const pick = (list) => list[int(list.length)];

const schemes = ['http', 'https', 'HTTP', 'ws', 'wss', 'ftp', 'file', 'FiLe', 'sc', 'data', 'blob', 'mailto',
  'javascript', 'web+x', 'a1.-+', 'about'];
const unicode = ['é', 'ß', 'ü', '中文', '😀', '\u200d', '\u200c', 'ש', 'مثال', 'ＡＢ', '。', '\u00ad', '\ufffd',
  '\ud800', '\udc00', 'ı', 'ﬀ', '\u0301', 'Ⅸ', '①', '\u2028', '\ufeff'];
const hosts = ['example.com', 'EXAMPLE.com', 'a.b.c', 'localhost', 'xn--nxasmq6b', 'xn--', 'xn--a.b',
  '127.0.0.1', '0x7f.1', '0177.0.0.1', '2130706433', '1.2.3', '1.2.3.4.', '256.0.0.1', '0x100000000', '1..2',
  '09.1', '0x', '4294967295', '[::1]', '[1:2:3:4:5:6:7:8]', '[::ffff:1.2.3.4]', '[1::2::3]', '[::1.2.3]',
  '[0:0:0:0:0:0:0:0]', '[1:0:0:2:0:0:0:3]', '[FFFF::]', '[::', 'a%2Eb', '%41.com', '%zz', 'ex ample', 'a<b',
  'a^b', 'a|b', 'a%00b', '', 'bücher.de', 'faß.de', 'EXAMPLE.ＣＯＭ', '例え.テスト', '1.2.3.4', 'a..b', '.'];
const pieces = ['/', '//', '\\', '?', '#', '@', ':', '.', '..', '%2e', '%2E', '%', '%41', '%zz', '%%', '[', ']',
  ' ', '\t', '\n', '\r', '\u0000', '\u001f', '\u007f', '|', 'C:', 'c|', '/C:/', '^', '`', '{', '}', '"', "'", '<',
  '>', '&', '=', '+', ';', ',', '~', 'x', 'Y', '0', '80', '65535', '65536', ':0', ':443', 'user:pw@', '@@'];

function randomPiece() {
  const r = rand();
  if (r < 0.6) return pick(pieces);
  if (r < 0.8) return pick(unicode);
  if (r < 0.9) return pick(hosts);
  return pick(schemes) + ':';
}

function randomUrl() {
  let s = '';
  if (rand() < 0.1) s += pick([' ', '\t', '\u0001', '\n']);
  if (rand() < 0.9) s += pick(schemes) + ':';
  s += pick(['//', '//', '/', '', '\\\\', '///', '/\\']);
  if (rand() < 0.2) s += pick(['user', 'u:p', ':p', 'a@b', '', 'ü:ß']) + '@';
  s += pick(hosts);
  if (rand() < 0.3) s += ':' + pick(['80', '443', '21', '8080', '', '0', '65535', '65536', '99999', 'x', '00080']);
  const segments = int(4);
  for (let i = 0; i < segments; i++) s += pick(['/', '\\', '/']) + pick(['a', '.', '..', '%2e', '%2e%2E', 'C:', 'c|', 'x y', '^', '中', '', '.%2e', 'b;c']);
  if (rand() < 0.3) s += '?' + pick(['a=b', "q='x'", 'x y', '#', '', '%', 'é', '^`{}']);
  if (rand() < 0.3) s += '#' + pick(['f', '', ' `<>', '#', 'é', '%zz']);
  for (let i = int(3); i > 0; i--) s = mutate(s);
  if (rand() < 0.1) s += pick([' ', '\u0000', '\t']);
  return s;
}

function mutate(s) {
  const at = int(s.length + 1);
  switch (int(5)) {
    case 0: return s.slice(0, at) + randomPiece() + s.slice(at);
    case 1: return s.slice(0, at) + s.slice(at + 1 + int(3));
    case 2: return s.slice(0, at) + randomPiece() + s.slice(at + 1);
    case 3: { const len = int(6); return s.slice(0, at) + s.slice(at, at + len) + s.slice(at); }
    default: return rand() < 0.5 ? s.toUpperCase() : s.toLowerCase();
  }
}

const bases = [null, null, null, 'http://example.com/a/b?q#f', 'file:///C:/dir/file', 'sc://host/p/q',
  'sc:opaque', 'https://h/', 'file://host/x', 'data:text/plain,x', 'http://[::1]:8080/'];

// Seed material: the WPT inputs, when given.
const wpt = [];
if (args.wpt && fs.existsSync(args.wpt)) {
  for (const c of JSON.parse(fs.readFileSync(args.wpt, 'utf8'))) if (typeof c === 'object') wpt.push([c.input, c.base]);
}

const cases = [];
for (let i = 0; i < count; i++) {
  if (wpt.length && rand() < 0.5) {
    const [input, base] = pick(wpt);
    let s = input;
    for (let k = 1 + int(3); k > 0; k--) s = mutate(s);
    cases.push([s, rand() < 0.8 ? base : pick(bases)]);
  } else {
    cases.push([randomUrl(), pick(bases)]);
  }
}

const keys = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash', 'origin'];

function nodeParse(input, base) {
  let url;
  try {
    url = base === null ? new URL(input) : new URL(input, base);
  } catch {
    return { failure: true };
  }
  const out = {};
  for (const k of keys) out[k] = url[k];
  return out;
}

const specialSchemes = new Set(['http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:']);
// Removes what the parser removes before its state machine runs.
const cleanInput = (s) => s.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');

// The path part of a non-special URL string: after the scheme and authority, before '?' or '#'.
function nonSpecialPathPart(s) {
  s = s.replace(/^[a-zA-Z][a-zA-Z0-9+.-]*:/, '');
  if (s.startsWith('//')) {
    const end = s.slice(2).search(/[/?#]/);
    s = end < 0 ? '' : s.slice(2 + end);
  }
  return s.split(/[?#]/)[0];
}

// Rewrites Node 20's answer into the current standard's for classes 1 to 3.
function adjust(n, input) {
  if (n.failure) return false;
  if (n.pathname === '' && !specialSchemes.has(n.protocol) &&
      /(^|\/)(\.|%2e)(\.|%2e)$/i.test(nonSpecialPathPart(cleanInput(input)))) {
    const hashPart = n.hash !== '' ? n.hash.length : (n.href.endsWith('#') ? 1 : 0);
    const beforeHash = n.href.slice(0, n.href.length - hashPart);
    const queryPart = n.search !== '' ? n.search.length : (beforeHash.endsWith('?') ? 1 : 0);
    const end = beforeHash.length - queryPart;
    n.pathname = '/';
    n.href = n.href.slice(0, end) + '/' + n.href.slice(end);
    return true;
  }
  const opaque = !n.href.slice(n.protocol.length).startsWith('/');
  if (opaque) {
    const rest = n.href.slice(n.protocol.length + n.pathname.length);
    if (n.pathname.endsWith(' ') && (rest.startsWith('?') || rest.startsWith('#'))) {
      n.pathname = n.pathname.slice(0, -1) + '%20';
      n.href = n.protocol + n.pathname + rest;
      return true;
    }
  } else if (n.pathname.includes('^')) {
    // href = ... pathname ["?" query] ["#" fragment]; an empty query or fragment shows only in href.
    const hashPart = n.hash !== '' ? n.hash.length : (n.href.endsWith('#') ? 1 : 0);
    const beforeHash = n.href.slice(0, n.href.length - hashPart);
    const queryPart = n.search !== '' ? n.search.length : (beforeHash.endsWith('?') ? 1 : 0);
    const end = beforeHash.length - queryPart;
    const start = end - n.pathname.length;
    n.pathname = n.pathname.replaceAll('^', '%5E');
    n.href = n.href.slice(0, start) + n.pathname + n.href.slice(end);
    return true;
  }
  return false;
}

const child = spawn(bin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const chunks = [];
child.stdout.on('data', (d) => chunks.push(d));
child.stdin.end(cases.map((c) => JSON.stringify(c)).join('\n') + '\n');
child.on('close', (code) => {
  const lines = Buffer.concat(chunks).toString('utf8').split('\n').filter((l) => l.length);
  if (code !== 0 || lines.length !== cases.length) {
    console.error(`orvane-url exited ${code} with ${lines.length} lines for ${cases.length} cases`);
    process.exit(1);
  }
  let mismatches = 0, adjusted = 0, excluded = 0, failures = 0;
  cases.forEach(([input, base], i) => {
    const ours = JSON.parse(lines[i]);
    const theirs = nodeParse(input, base);
    if (theirs.failure && !ours.failure && /^[\x00-\x7f]*$/.test(ours.hostname) &&
        ours.hostname.split('.').some((l) => l.toLowerCase().startsWith('xn--'))) {
      excluded++;
      return;
    }
    if (theirs.failure === undefined && ours.failure && ours.error === 'relative URL with an opaque-path base' &&
        !/^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(cleanInput(input)) && !cleanInput(input).startsWith('#')) {
      excluded++;
      return;
    }
    // Class 6: Node succeeds where UTS #46 CheckBidi (RFC 5893) fails a domain with an RTL code point.
    if (theirs.failure === undefined && ours.failure && ours.error === 'domain to ASCII failed' &&
        /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff]/.test(input)) {
      excluded++;
      return;
    }
    // Class 7: a file URL whose first path item looks like "X:..." but is longer than a drive letter,
    // with a double-dot segment in the input.
    if (theirs.protocol === 'file:' && /^\/[a-zA-Z][:|][^/]/.test(theirs.pathname) &&
        /(^|[/\\])(\.|%2e)(\.|%2e)([/\\?#]|$)/i.test(cleanInput(input))) {
      excluded++;
      return;
    }
    // Class 8: a dot segment kept as a path item.
    if (theirs.failure === undefined && theirs.pathname.startsWith('/') &&
        theirs.pathname.split('/').some((item) => /^(\.|%2e){1,2}$/i.test(item))) {
      excluded++;
      return;
    }
    if (adjust(theirs, input)) adjusted++;
    if (theirs.failure) failures++;
    const diffs = [];
    if (Boolean(theirs.failure) !== Boolean(ours.failure)) {
      diffs.push(`failure: node ${Boolean(theirs.failure)} ours ${Boolean(ours.failure)}${ours.error ? ' (' + ours.error + ')' : ''}`);
      if (!theirs.failure) diffs.push(`node href ${JSON.stringify(theirs.href)}`);
      if (!ours.failure) diffs.push(`our href ${JSON.stringify(ours.href)}`);
    } else if (!theirs.failure) {
      for (const k of keys) if (theirs[k] !== ours[k]) diffs.push(`${k}: node ${JSON.stringify(theirs[k])} ours ${JSON.stringify(ours[k])}`);
    }
    if (diffs.length) {
      mismatches++;
      if (mismatches <= 50) console.log(`MISMATCH input ${JSON.stringify(input)} base ${JSON.stringify(base)}\n  ${diffs.join('\n  ')}`);
    }
  });
  const compared = cases.length - excluded;
  console.log(`differential seed ${seed}: ${compared - mismatches}/${compared} cases agree ` +
    `(${failures} failures on both sides, ${adjusted} adjusted, ${excluded} excluded)`);
  process.exit(mismatches ? 1 : 0);
});
