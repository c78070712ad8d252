// The page in Debian's Chromium, headless, driven by playwright-core: formulas
// typed into the grid and read back against zanbok calc for the same sheet;
// the shared case tables, the results sweep and the sheets of tests/data
// computed inside the page; a screenshot (to ZANBOK_SCREENSHOT when set, for
// the docs).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { after, before, test } from 'node:test';
import { stagePage } from '../page/stage.mjs';
import { caseCount } from './cases.mjs';
import { compareSheet, isOneCall, parseCsv } from './sheets.mjs';
import { differences } from './sweep.mjs';
import { calc, cases, env, importDev, importPackage, PACKAGE, readSource, scratch, SOURCE } from './support.mjs';

const { chromium } = await importDev('playwright-core/index.mjs');
const HOST_ERROR = (await importPackage('hyperformula.js')).HOST_ERROR_MESSAGE;

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

let server, context, page, url, loadMs;

before(async () => {
  const root = scratch('page');
  stagePage(root, PACKAGE, env('ZANBOK_NODE_MODULES'));
  mkdirSync(join(root, 'tests'));
  for (const file of ['cases.mjs', 'sheets.mjs', 'sweep.mjs']) cpSync(join(SOURCE, 'adapters/js/tests', file), join(root, 'tests', file));
  // A static server on the loopback interface, for this test only.
  server = createServer((request, response) => {
    let path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    if (path.endsWith('/')) path += 'index.html';
    try {
      const body = readFileSync(join(root, path));
      response.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  url = `http://127.0.0.1:${server.address().port}/`;
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  // Chromium's sandbox stays on for every user but root, whom it refuses.
  const asRoot = process.getuid?.() === 0;
  if (asRoot) args.push('--no-sandbox');
  context = await chromium.launchPersistentContext(scratch('profile'), {
    executablePath, headless: true, args, chromiumSandbox: !asRoot, viewport: { width: 1400, height: 800 },
  });
  page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.waitForSelector('body[data-ready]', { timeout: 30000 });
  assert.equal(await page.getAttribute('body', 'data-ready'), 'yes', errors.join('\n'));
  loadMs = Number(await page.getAttribute('body', 'data-load-ms'));
});

after(async () => {
  await context?.close();
  server?.close();
});

// What is typed into the page's grid, beside the sheet it starts with.
const TYPED = {
  D1: '=TRUNCATE(A2,2)', D2: '=C2F(A3)', D3: '=ORDEREDMEDIAN(A2:A4,0)', D4: '=RADIX(A7,2)',
  D5: '=CENTER("Hi",A1:B1)', D6: '=CENTER("Hello",A1,20)', D7: '=TRUNCATE(A2,40000)', D8: '=ORDEREDMEDIAN(A2:A3,5)',
  D9: '=C2F("x")', D10: '=F2C(212)', D11: '=K2P(A5)', D12: '=LIST()', D13: '=TRUNCATE(-0.5,0)', D14: '=G2L(A3:A5)',
  E1: '=C2F(A1:A14)', E2: '=C2F(A1:A14)', E3: '=RADIX(A8,36)', E4: '=CENTER(B9,A1:C1)', E5: '=P2K(A4)*2',
  E6: '2.5', E7: '=TRUNCATE(E6,0)', E8: '=M2F(E6)', E9: '=CENTER("é€",A1:B1,9.7)', E10: '=I2C(E11)', E11: 'TRUE',
};

// The grid as the page shows it: {cell: {kind, value, formula}}.
const readGrid = () => page.$$eval('td[data-cell]', (tds) => Object.fromEntries(tds.map((td) => [td.dataset.cell,
  { kind: td.dataset.kind, value: td.dataset.value, formula: 'formula' in td.dataset, contents: null }])));

test('formulas typed into the page give what zanbok calc gives for the same sheet', async () => {
  for (const [cell, text] of Object.entries(TYPED)) {
    await page.click(`td[data-cell="${cell}"] input`);
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
  }
  const grid = await readGrid();
  // The same sheet for zanbok calc: each cell's contents as the page holds them.
  const contents = await page.evaluate(() => {
    const out = {};
    for (const td of document.querySelectorAll('td[data-cell]')) {
      const input = td.querySelector('input');
      input.focus();
      out[td.dataset.cell] = input.value;
    }
    document.activeElement.blur();
    return out;
  });
  const rows = [];
  for (const [cell, text] of Object.entries(contents)) {
    const col = cell.charCodeAt(0) - 65, row = Number(cell.slice(1)) - 1;
    (rows[row] ??= [])[col] = text.replace(/ORDEREDMEDIAN\(/g, 'MEDIAN(');
  }
  const field = (f) => (f === undefined ? '' : /^(-?[\d.]+|TRUE|FALSE)$/.test(f) || f.startsWith('=') ? f : `'${f}`);
  const csv = Array.from(rows, (r) => Array.from(r ?? [], (f) => `"${field(f).replaceAll('"', '""')}"`).join(',')).join('\n') + '\n';
  const expected = calc(csv);
  const sheet = parseCsv(csv);
  // The grid's values in the shape compareSheet reads.
  const ERRORS = { '#NAME?': 'NAME', '#VALUE!': 'VALUE', '#REF!': 'REF', '#NUM!': 'NUM', '#DIV/0!': 'DIV_BY_ZERO', '#CYCLE!': 'CYCLE', '#ERROR!': 'ERROR' };
  const values = sheet.map((row, r) => row.map((_, c) => {
    const shown = grid[`${String.fromCharCode(65 + c)}${r + 1}`];
    if (shown.kind === 'number') return Number(shown.value);
    if (shown.kind === 'error') return shown.value === 'ERR' ? { type: 'ERROR', message: HOST_ERROR } : { type: ERRORS[shown.value], value: shown.value };
    if (shown.kind === 'empty') return null;
    return shown.value;
  }));
  const { faults, formulas } = compareSheet(sheet, values, expected, HOST_ERROR);
  assert.deepEqual(faults, []);
  assert.ok(formulas >= 30, `${formulas} formula cells`);
  assert.equal(grid.D1.value, '1.1400000000000001');
  assert.equal(grid.D8.value, 'ERR');
  const shot = process.env.ZANBOK_SCREENSHOT ?? join(scratch('screenshot'), 'web-page.png');
  await page.click('td[data-cell="D3"] input');
  await page.evaluate(() => { document.querySelector('.scroll').scrollLeft = 0; });
  await page.screenshot({ path: shot });
  console.log(`page ready ${loadMs} ms after it was requested; screenshot ${shot}`);
});

test('a cell typed into and left with an arrow key is computed; Escape gives back what it held', async () => {
  await page.click('td[data-cell="F1"] input');
  await page.keyboard.type('=RADIX(255,16)');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.type('=C2F(100)');
  await page.keyboard.press('Escape');
  await page.keyboard.press('ArrowUp');
  const grid = await readGrid();
  assert.deepEqual([grid.F1.kind, grid.F1.value, grid.F2.kind], ['text', 'ff', 'empty']);
  assert.equal(await page.inputValue('#formula'), '=RADIX(255,16)');
});

test('every call of the shared case tables gives in Chromium what the native module gives', async () => {
  const all = cases();
  const faults = await page.evaluate(async (tables) => {
    const zanbok = await import('./zanbok/zanbok.js');
    const { checkCases } = await import('./tests/cases.mjs');
    return checkCases(await zanbok.load(), tables, zanbok.ErrorValue);
  }, all);
  assert.deepEqual(faults, []);
  assert.ok(caseCount(all) > 150);
});

test('the results sweep gives in Chromium, line for line, what ZANBOK.so and ZANBOK.DLL give', async () => {
  const lines = await page.evaluate(async () => {
    const zanbok = await import('./zanbok/zanbok.js');
    const { sweep } = await import('./tests/sweep.mjs');
    return sweep(await zanbok.load());
  });
  assert.ok(lines.length > 3000);
  assert.deepEqual(differences(lines, readSource('windows/results/expected.txt')).slice(0, 10), []);
});

test('the sheets of tests/data give in Chromium what zanbok calc gives', async () => {
  const ours = (await importPackage('help.js')).help.map((h) => h.name);
  // Of the other sheets, the cells that are one call of a ZANBOK function.
  const only = { 'conventions.csv': (f) => isOneCall(f, ours), 'formulas.csv': (f) => isOneCall(f, ours) };
  for (const file of ['functions.csv', 'ranges.csv', 'conventions.csv', 'formulas.csv']) {
    const csv = readSource(`tests/data/${file}`);
    const values = await page.evaluate(async (text) => {
      const { parseCsv, cellForHyperFormula, HYPERFORMULA_OPTIONS } = await import('./tests/sheets.mjs');
      const names = { MEDIAN: 'ORDEREDMEDIAN' };
      const hf = HyperFormula.buildFromArray(parseCsv(text).map((row) => row.map((f) => cellForHyperFormula(f, names))), HYPERFORMULA_OPTIONS);
      const out = hf.getSheetValues(0).map((row) => row.map((v) => (v !== null && typeof v === 'object' ? { type: v.type, message: v.message, value: v.value } : v)));
      hf.destroy();
      return out;
    }, csv);
    const { faults, formulas } = compareSheet(parseCsv(csv), values, calc(csv), HOST_ERROR, only[file]);
    assert.deepEqual(faults, [], file);
    assert.ok(formulas >= (only[file] ? 1 : 20), file);
  }
});

test('the page lists every function with its help', async () => {
  const terms = await page.$$eval('#functions dt', (dts) => dts.map((dt) => dt.textContent));
  assert.equal(terms.length, 18);
  const help = (await importPackage('help.js')).help;
  assert.deepEqual(terms, help.map((h) => h.callForm.replace(/^MEDIAN\(/, 'ORDEREDMEDIAN(')));
  const text = await page.textContent('#functions');
  for (const h of help) assert.ok(text.includes(h.description), h.name);
  assert.match(text, /=ORDEREDMEDIAN\(A1:A4, 0\) gives 2\.5 \(A1, A2, … holding 1,2,3,40\)/);
});
