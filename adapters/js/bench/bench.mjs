// What the zanbok package costs: one call in Node, a call an element over
// an array of 10^6, a formula cell in HyperFormula beside its own TRUNC, and
// the page's load time in Chromium. Best of five runs each.
//
//   ZANBOK_PACKAGE=... ZANBOK_NODE_MODULES=... ZANBOK_PAGE=... node bench.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { pathToFileURL } from 'node:url';

const need = (name) => process.env[name] ?? (console.error(`${name} is not set; run make web-bench`), process.exit(2));
const PACKAGE = need('ZANBOK_PACKAGE');
const MODULES = need('ZANBOK_NODE_MODULES');
const PAGE = need('ZANBOK_PAGE');
const load = (dir, file) => import(pathToFileURL(join(dir, file)).href);

const zanbok = await load(PACKAGE, 'zanbok.js');
const { registerZanbok } = await load(PACKAGE, 'hyperformula.js');
const HF = await load(MODULES, 'hyperformula/es/index.mjs');
const z = await zanbok.load();

const best = (runs, body) => {
  let min = Infinity;
  for (let i = 0; i < runs; i++) {
    const t = process.hrtime.bigint();
    body();
    min = Math.min(min, Number(process.hrtime.bigint() - t));
  }
  return min;
};
const row = (what, value) => console.log(`${what.padEnd(52)} ${value}`);

console.log('Node', process.version);
const calls = [
  ['C2F(37)', () => z.C2F(37)],
  ['TRUNCATE(1.15, 2)', () => z.TRUNCATE(1.15, 2)],
  ['RADIX(-1, 16)', () => z.RADIX(-1, 16)],
  ['MEDIAN([[1], [2], [3]], 0)', () => z.MEDIAN([[1], [2], [3]], 0)],
  ['CENTER("Hi", [["", "", ""]])', () => z.CENTER('Hi', [['', '', '']])],
];
const N = 200000;
for (const [what, call] of calls) {
  for (let i = 0; i < N; i++) call(); // warm
  const ns = best(5, () => { for (let i = 0; i < N; i++) call(); }) / N;
  row(`z.${what}, one call`, `${ns.toFixed(0)} ns`);
}
const xs = new Float64Array(1e6).map((_, i) => (i % 2000) / 7 - 100);
const plain = Array.from(xs);
for (const [what, run] of [
  ['z.C2F.map(x), x a Float64Array of 10^6', () => z.C2F.map(xs)],
  ['z.TRUNCATE.map(x, 2) over 10^6', () => z.TRUNCATE.map(xs, 2)],
  ['z.C2F.map(a), a an Array of 10^6 numbers', () => z.C2F.map(plain)],
  ['for (const v of x) z.C2F(v), a plain loop', () => { for (const v of xs) z.C2F(v); }],
]) {
  run();
  row(what, `${(best(5, run) / 1e6).toFixed(1)} ns an element`);
}

// HyperFormula: building a sheet of 20000 formula cells, less the same sheet
// with no formulas, divided by 20000.
registerZanbok(HF.HyperFormula, z, HF);
const CELLS = 20000;
const values = Array.from({ length: CELLS }, (_, i) => [1 + i / 1000]);
const build = (formula) => best(5, () => {
  const sheet = values.map((r, i) => [r[0], formula?.replaceAll('A1', `A${i + 1}`) ?? null]);
  HF.HyperFormula.buildFromArray(sheet, { licenseKey: 'gpl-v3', smartRounding: false }).destroy();
});
const base = build(null);
console.log(`HyperFormula ${HF.HyperFormula.version}, ${CELLS} formula cells, less the sheet without them:`);
for (const formula of ['=A1', '=TRUNC(A1,2)', '=TRUNCATE(A1,2)', '=C2F(A1)', '=ORDEREDMEDIAN(A1:A1,0)', '=CENTER("Hello",A1:C1)'])
  row(`  ${formula}`, `${((build(formula) - base) / CELLS).toFixed(0)} ns a cell`);

// The page: from the request to the sheet computed with the module loaded.
const { chromium } = await load(MODULES, 'playwright-core/index.mjs');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const server = createServer((req, res) => {
  const path = new URL(req.url, 'http://x').pathname.replace(/\/$/, '/index.html').replace(/\.\.+/g, '');
  let body;
  try { body = readFileSync(join(PAGE, path)); } catch { res.writeHead(404).end(); return; }
  res.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' }).end(body);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const profile = mkdtempSync(join(tmpdir(), 'zanbok-bench-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
// Chromium's sandbox stays on for every user but root, whom it refuses.
const asRoot = process.getuid?.() === 0;
if (asRoot) args.push('--no-sandbox');
const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const context = await chromium.launchPersistentContext(profile, { executablePath, headless: true, args, chromiumSandbox: !asRoot });
const times = [];
for (let i = 0; i < 5; i++) {
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForSelector('body[data-ready="yes"]');
  times.push(Number(await page.getAttribute('body', 'data-load-ms')));
  await page.close();
}
await context.close();
server.close();
rmSync(profile, { recursive: true, force: true });
console.log(`${execFileSync(executablePath, ['--version'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim()}:`);
row('  the page ready, from its request (first, best of the others)', `${times[0]} ms, ${Math.min(...times.slice(1))} ms`);
