// The HyperFormula plugin: the sheets of tests/data and a sheet of argument
// conventions computed by HyperFormula, every formula cell against what
// zanbok calc gives; the functions' names and help; ranges read only as far
// as the module reads them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { cellForHyperFormula, compareSheet, HYPERFORMULA_OPTIONS, isOneCall, parseCsv } from './sheets.mjs';
import { calc, importDev, importPackage, readSource } from './support.mjs';

const HF = await importDev('hyperformula/es/index.mjs');
const zanbok = await importPackage();
const { registerZanbok, zanbokPlugin, HOST_ERROR_MESSAGE } = await importPackage('hyperformula.js');
const z = await zanbok.load();
const { HyperFormula } = HF;
const made = registerZanbok(HyperFormula, z, HF);
const names = Object.fromEntries(Object.values(z.functions).map((f) => [f.name, f.spreadsheetName]));

// A sheet of zanbok calc computed by HyperFormula with the plugin.
function compute(csv) {
  const sheet = parseCsv(csv);
  const hf = HyperFormula.buildFromArray(sheet.map((row) => row.map((f) => cellForHyperFormula(f, names))), HYPERFORMULA_OPTIONS);
  const values = hf.getSheetValues(0);
  hf.destroy();
  return { sheet, values };
}

test('the sheets of tests/data give in HyperFormula what zanbok calc gives', () => {
  for (const file of ['functions.csv', 'ranges.csv']) {
    const csv = readSource(`tests/data/${file}`);
    const { sheet, values } = compute(csv);
    const { faults, formulas } = compareSheet(sheet, values, calc(csv), HOST_ERROR_MESSAGE);
    assert.deepEqual(faults, [], file);
    assert.ok(formulas >= 20, file);
  }
});

test("the calls of ZANBOK's functions in the other sheets of tests/data give what zanbok calc gives", () => {
  const ours = Object.keys(z.functions);
  let calls = 0;
  for (const file of ['conventions.csv', 'formulas.csv']) {
    const csv = readSource(`tests/data/${file}`);
    const { sheet, values } = compute(csv);
    const { faults, formulas } = compareSheet(sheet, values, calc(csv), HOST_ERROR_MESSAGE, (f) => isOneCall(f, ours));
    assert.deepEqual(faults, [], file);
    calls += formulas;
  }
  assert.equal(calls, 3);
});

// Calls whose arguments are converted as zanbok calc converts them: logicals,
// empty cells, texts with numbers or without, error cells, ranges where one
// value is wanted, references among CENTER's arguments.
const CONVENTIONS = `1.15,TRUE,,'12,'1e3,=1/0,x,"=TRUNCATE(A1,2)"
=TRUNCATE(A1;2),=C2F(B1),=C2F(C1),=C2F(D1),=C2F(E1),=C2F(F1),=C2F(G1),"=TRUNCATE(A1,40000)"
=ORDEREDMEDIAN(A1:H1;1),=ORDEREDMEDIAN(A1:A3;0),=ORDEREDMEDIAN(A1;0),=ORDEREDMEDIAN(A1:D1;1),=ORDEREDMEDIAN(F1:H1;1),=ORDEREDMEDIAN(A1:A2;7),=ORDEREDMEDIAN(9;0),=RADIX(B1;C1+2)
=CENTER("Hi";A1:H1),=CENTER(G1;A1:C1),"=CENTER(G1&"""";A1:C1)","=CENTER(""Hi"";A1;B1)","=CENTER(""Hi"";A1;D1)",=CENTER(),"=CENTER(""Hi"",A1,F1)","=CENTER(""é€"";A1:B1)"
3,=A5:A7*1,=C2F(A5:A7),=C2F(A4:H4),=RADIX(A5:A7;16),=RADIX(255;A5:A7),=TRUNCATE(A5:A7;A5:A7),=AUTHOR()
5,=C2F(A5:A7),=C2F(B4:C4),=C2F(A5:B5),=LIST(),=TRUNCATE(),=C2F(1;2),"=RADIX(""ff"";16)"
7,=C2F(A$5:A$7),=C2F($A5:$A7),=C2F(A5:A7),=TRUNCATE(A7;-1),=TRUNCATE(-0.5;0),=F2C(212),=I2C(-0)
`;

test('arguments are converted as zanbok calc converts them', () => {
  const csv = CONVENTIONS.replaceAll('ORDEREDMEDIAN', 'MEDIAN');
  const { sheet, values } = compute(csv);
  const { faults, formulas } = compareSheet(sheet, values, calc(csv), HOST_ERROR_MESSAGE);
  assert.deepEqual(faults, []);
  assert.ok(formulas > 40);
});

test('the eighteen functions are registered under their spreadsheet names, with their help', () => {
  const registered = HyperFormula.getRegisteredFunctionNames('enGB');
  const ours = Object.values(z.functions).map((f) => f.spreadsheetName);
  assert.equal(ours.length, 18);
  for (const name of ours) assert.ok(registered.includes(name), name);
  assert.ok(ours.includes('ORDEREDMEDIAN') && !ours.includes('MEDIAN'));
  assert.ok(registered.includes('MEDIAN'), "HyperFormula's own MEDIAN stays");
  assert.equal(made.help.ORDEREDMEDIAN.name, 'MEDIAN');
  assert.equal(made.help.TRUNCATE.description, z.TRUNCATE.description);
  assert.deepEqual(made.help.CENTER.args.map((a) => a.name), ['text', 'range', 'width']);
  // HyperFormula's own MEDIAN sorts; ZANBOK's reads the middle of a range in order.
  const hf = HyperFormula.buildFromArray([[9], [1], [5], ['=MEDIAN(A1:A3)'], ['=ORDEREDMEDIAN(A1:A3,0)']], HYPERFORMULA_OPTIONS);
  assert.deepEqual([hf.getCellValue({ sheet: 0, row: 3, col: 0 }), hf.getCellValue({ sheet: 0, row: 4, col: 0 })], [5, 1]);
  hf.destroy();
  assert.throws(() => registerZanbok(HyperFormula, z, HF), /already has functions named AUTHOR/);
});

test('a range is read by the module only as far as it reads: the middle cells, not the column', () => {
  const rows = Array.from({ length: 30001 }, (_, i) => [i]);
  rows[0].push(null, null, null, '=CENTER("Hi",A1:C30001)');
  const hf = HyperFormula.buildFromArray(rows, HYPERFORMULA_OPTIONS);
  z.recordHostCalls();
  hf.setCellContents({ sheet: 0, row: 0, col: 6 }, '=ORDEREDMEDIAN(A1:A30001,0)');
  assert.equal(hf.getCellValue({ sheet: 0, row: 0, col: 6 }), 15000);
  assert.deepEqual(z.hostCalls().map((c) => c.op), ['ROWCOUNT', 'GETCELLNUMBERVALUE']);
  z.recordHostCalls(false);
  assert.equal(hf.getCellValue({ sheet: 0, row: 0, col: 4 }), ' '.repeat(20) + 'Hi');
  hf.destroy();
});

test('the plugin class is made for any HyperFormula given to it', () => {
  assert.throws(() => zanbokPlugin({}, z), /give it HyperFormula's module/);
  assert.throws(() => registerZanbok(HyperFormula, z), /import \* as HF from 'hyperformula'/);
  const { plugin, translations } = zanbokPlugin(HF, z);
  assert.equal(Object.keys(plugin.implementedFunctions).length, 18);
  assert.equal(translations.enGB.ORDEREDMEDIAN, 'ORDEREDMEDIAN');
});
