// The zanbok package in Node: ZANBOK.wasm's imports and exports, the shared
// case tables and the results sweep bit for bit, calls and random calls
// against zanbok calc for the same arguments, random records into the host,
// the load entry and WEP, refused modules, arrays, errors and help.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { caseCount, checkCases } from './cases.mjs';
import { bits, calc, cases, COMMAND, importPackage, PACKAGE, readSource, scratch } from './support.mjs';
import { differences, sweep } from './sweep.mjs';

const zanbok = await importPackage();
const { ErrorValue, ZanbokError, ModuleError } = zanbok;
const z = await zanbok.load();
const WASM = readFileSync(join(PACKAGE, 'ZANBOK.wasm'));

test('the module exports its two entries, memory and table, and imports the nine host operations and two kernel services', () => {
  const m = new WebAssembly.Module(WASM);
  assert.deepEqual(WebAssembly.Module.exports(m).map((e) => `${e.kind} ${e.name}`).sort(),
    ['function DLLFUNCTIONDIRECTORY', 'function WEP', 'memory memory', 'table __indirect_function_table']);
  assert.deepEqual(WebAssembly.Module.imports(m).map((e) => `${e.module}.${e.name}`).sort(), [
    'KERNEL.LocalInit', 'KERNEL.UnlockSegment', 'QPW.QPROPURECOLUMNCOUNT', 'QPW.QPROPUREERR',
    'QPW.QPROPUREGETCELLNUMBERVALUE', 'QPW.QPROPUREGETOPTNUMBER', 'QPW.QPROPUREGETOPTREFHANDLE',
    'QPW.QPROPUREGETOPTSTRING', 'QPW.QPROPUREGETOPTVALUECOUNT', 'QPW.QPROPUREGETOPTVALUETYPE',
    'QPW.QPROPUREROWCOUNT']);
  assert.deepEqual(z.header, { NAME: 'ZANBOK', DESCRIPTION: 'ZANBOK.DLL', HEAPSIZE: '4096', EXPVER: '3.10', DATA: 'SINGLE', STACK: 'NONE' });
});

test('every call of the shared case tables gives what the native module gives, bit for bit', () => {
  const all = cases();
  assert.ok(caseCount(all) > 150);
  assert.deepEqual(checkCases(z, all, ErrorValue), []);
});

test('the results sweep gives, line for line, what ZANBOK.so and ZANBOK.DLL give (windows/results/expected.txt)', () => {
  const lines = sweep(z);
  assert.ok(lines.length > 3000);
  assert.deepEqual(differences(lines, readSource('windows/results/expected.txt')).slice(0, 10), []);
});

// A value as a sheet cell of zanbok calc holds it (error values by formulas
// whose cell holds them), as in the Python package's test.
const ERROR_FORMULAS = { '#DIV/0!': '=1/0', '#VALUE!': '="a"+1', '#NAME?': '=NOSUCH()', '#NUM!': '=TRUNCATE(1;40000)', 'ERR': '=MEDIAN(A1:A2;9)' };
function fieldOf(value) {
  if (value === null) return '';
  if (typeof value === 'boolean') return value ? 'TRUE' : 'FALSE';
  if (typeof value === 'number') return Object.is(value, -0) ? '-0' : String(value);
  if (value instanceof ErrorValue) return ERROR_FORMULAS[value.name];
  return `'${value}`;
}
// A value written into a formula, where a reference would hand a range over.
const ERROR_EXPRESSIONS = { '#DIV/0!': '1/0', '#VALUE!': '"a"+1', '#NAME?': 'NOSUCH()', '#NUM!': 'TRUNCATE(1;40000)', 'ERR': 'MEDIAN(A1:A2;9)' };
function inline(value) {
  if (typeof value === 'string') return `"${value.replaceAll('"', '""')}"`;
  if (value instanceof ErrorValue) return ERROR_EXPRESSIONS[value.name];
  return fieldOf(value);
}
const csvField = (f) => (/[",\n\r]/.test(f) ? `"${f.replaceAll('"', '""')}"` : f);
const columnName = (c) => { let n = ''; c += 1; while (c) { const r = (c - 1) % 26; n = String.fromCharCode(65 + r) + n; c = Math.floor((c - 1) / 26); } return n; };

// One row a call, its formula in column A and its values beside it (in the
// formula, for a list of any number of arguments); the ranges in blocks below.
function sheetOf(calls) {
  const rows = calls.map(() => []);
  let next = calls.length + 1;
  calls.forEach(([name, args], r) => {
    const refs = args.map((arg) => {
      if (Array.isArray(arg)) {
        const top = next;
        for (const cells of arg) { rows[next] = ['', ...cells.map(fieldOf)]; next++; }
        return `B${top + 1}:${columnName(arg[0].length)}${top + arg.length}`;
      }
      if (z[name].anyCount) return inline(arg); // a reference there would be a range
      rows[r].push(fieldOf(arg));
      return `${columnName(rows[r].length)}${r + 1}`;
    });
    rows[r].unshift(`=${name}(${refs.join(';')})`);
  });
  return Array.from(rows, (row) => (row ?? []).map(csvField).join(',')).join('\n') + '\n';
}

function expectSame(name, args, want) {
  let got;
  try {
    got = z[name](...args);
  } catch (e) {
    if (!(e instanceof ZanbokError)) throw e;
    assert.equal(e.error, want, `${name}(${JSON.stringify(args)})`);
    return;
  }
  if (typeof got === 'number') {
    assert.equal(bits(got === 0 ? 0 : got), bits(Number(want)), `${name}(${JSON.stringify(args)}): ${got} against ${want}`);
  } else {
    assert.equal(got, want.startsWith("'") ? want.slice(1) : want, `${name}(${JSON.stringify(args)})`);
  }
}

// Calls as a JavaScript user makes them: logicals, empty cells, texts that
// hold numbers or not, error values, ranges of all of these.
const E = (name) => new ErrorValue(name);
const CALLS = [
  ['TRUNCATE', [1.15, 2]], ['TRUNCATE', [-0.5, 0]], ['TRUNCATE', [true, 0]], ['TRUNCATE', [null, 1]],
  ['TRUNCATE', [' 1500 ', 0]], ['TRUNCATE', ['1.5e3', -2]], ['TRUNCATE', ['1,500', 0]],
  ['TRUNCATE', ['1e-400', 0]], ['C2I', ['4e-320']], ['C2I', ['2e-324']], ['C2I', ['3e-324']], ['C2I', ['0e-999']],
  ['C2I', ['1.7976931348623159e308']], ['C2I', ['00012']], ['C2I', ['1e']], ['C2I', ['.']], ['C2I', ['\t1']], ['TRUNCATE', ['.5', 1]], ['TRUNCATE', ['5.', 1]],
  ['TRUNCATE', ['+2.5e+1', 0]], ['TRUNCATE', ['0x10', 0]], ['TRUNCATE', ['Infinity', 0]], ['TRUNCATE', ['1e400', 0]],
  ['TRUNCATE', [1e300, 10]], ['TRUNCATE', [1.5, 309]], ['TRUNCATE', [2.5, 40000]], ['TRUNCATE', [2.5, -32768.9]],
  ['TRUNCATE', [E('#DIV/0!'), 1]], ['TRUNCATE', [12345.6789, 2.9]], ['TRUNCATE', [1, E('#NAME?')]],
  ['TRUNCATE', ['x', E('#NAME?')]], ['C2F', [37]], ['C2F', [false]], ['C2F', [-1e-300]], ['F2C', [212.0001]],
  ['C2I', [1]], ['I2C', [100]], ['M2K', [100]], ['K2M', [-1]], ['F2M', [1]], ['M2F', [100]], ['K2P', [1]],
  ['P2K', [100]], ['L2G', [3.785]], ['G2L', [100]], ['C2F', [1.7976931348623157e308]],
  ['RADIX', [-100, 16]], ['RADIX', [-32768, 10]], ['RADIX', [32767, 36]], ['RADIX', [5, 37]], ['RADIX', [70000, 2]],
  ['RADIX', [true, 2]], ['RADIX', ['x', 2]], ['RADIX', ['  12  ', '2']],
  ['MEDIAN', [[[1], [3], [5], [7], [9]], 0]], ['MEDIAN', [[[1, 10, 20, 30]], 1]],
  ['MEDIAN', [[[1], [null], ['x'], [4]], 0]], ['MEDIAN', [[[1], [E('#VALUE!')]], 0]], ['MEDIAN', [[[E('#DIV/0!')], [2], [3]], 0]],
  ['MEDIAN', [[[1], [true], [3]], 0]], ['MEDIAN', [[[5]], 2]], ['MEDIAN', [[[1, 2]], 0]], ['MEDIAN', [[[1.5, 2]], '1']],
  ['CENTER', ['Hi', [['', '', '']]]], ['CENTER', ['Hi', [[null, null, null]], 20]], ['CENTER', ['Hello', [[1]], 4]],
  ['CENTER', ['Hi', [[1]], 'x']], ['CENTER', ['Hi']], ['CENTER', [1, [[1]]]], ['CENTER', ['é', [[null, null]]]],
  ['CENTER', ['Hi', [[1]], true]], ['CENTER', ['x'.repeat(300), [Array(30).fill(1)]]], ['CENTER', ['€uro', [[1]], 9.7]],
  ['CENTER', ['Hi', [[1]], E('#NUM!')]], ['CENTER', ['Hi', [[1]], '12']], ['CENTER', ['a'.repeat(253) + 'é', [[1]]]],
  ['AUTHOR', []], ['LIST', []],
];

test('calls give what zanbok calc gives for the same arguments', () => {
  const expected = calc(sheetOf(CALLS));
  CALLS.forEach(([name, args], r) => expectSame(name, args, expected[r][0]));
});

// A small generator of the same numbers on every run.
function generator(start) {
  let s = BigInt(start);
  return () => {
    s = (s * 6364136223846793005n + 1442695040888963407n) & 0xFFFFFFFFFFFFFFFFn;
    return Number(s >> 11n) / 2 ** 53;
  };
}

// Runs `check` as on an engine that makes every NaN the same.
function withNaNBitsLost(check) {
  z._.nanBitsKept = false;
  try {
    check();
  } finally {
    z._.nanBitsKept = true;
  }
}

test('an engine that makes every NaN the same tells ERR from #NUM! as well, by what the host handed out', () => {
  const expected = calc(sheetOf(CALLS));
  withNaNBitsLost(() => CALLS.forEach(([name, args], r) => expectSame(name, args, expected[r][0])));
});

test('random calls of every function give what zanbok calc gives', () => {
  const random = generator(20270102);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const number = () => pick([
    () => Math.round((random() - 0.5) * 2e6) / 10 ** Math.floor(random() * 7),
    () => (random() - 0.5) * 10 ** Math.floor(random() * 40 - 20),
    () => Math.floor((random() - 0.5) * 140000),
    () => pick([0, -0, 1, -1, 0.5, 2.5, 100, 212, 32767, 32768, -32769, 1e300, -1e300]),
  ])();
  const value = () => pick([number, number, number,
    () => pick([true, false, null]),
    () => pick(['x', '', ' 12 ', '1e3', '-0.5', 'é€', '1,5']),
    () => E(pick(['#DIV/0!', '#VALUE!', '#NAME?', '#NUM!', 'ERR']))])();
  const range = () => {
    const rows = 1 + Math.floor(random() * 6), cols = 1 + Math.floor(random() * 4);
    return Array.from({ length: rows }, () => Array.from({ length: cols }, value));
  };
  const names = Object.keys(z.functions);
  const calls = [];
  for (let i = 0; i < 400; i++) {
    const name = pick(names);
    const f = z[name];
    const args = f.anyCount
      ? [pick(['Hi', 'Hello', '', 'x'.repeat(20), 3]), range(), ...(random() < 0.5 ? [value() ?? 7] : [])]
      : f.argTypes.map((t) => (t === 'RefHandle' ? range() : value()));
    calls.push([name, args]);
  }
  const expected = calc(sheetOf(calls));
  calls.forEach(([name, args], r) => expectSame(name, args, expected[r][0]));
  // The same where NaNs lose their bits.
  withNaNBitsLost(() => calls.forEach(([name, args], r) => expectSame(name, args, expected[r][0])));
});

test('random records into the host never break it: values, ranges and host operations', () => {
  const random = generator(7);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const anything = (depth = 0) => pick([
    () => (random() - 0.5) * 10 ** Math.floor(random() * 700 - 350), () => pick([NaN, Infinity, -Infinity, -0, 2 ** 53]),
    () => pick([true, false, null, undefined]), () => String.fromCharCode(...Array.from({ length: Math.floor(random() * 40) }, () => Math.floor(random() * 0xFFFF))),
    () => 'y'.repeat(Math.floor(random() * 40000)), () => E(pick(zanbok.ERROR_NAMES)), () => 12n,
    () => ({}), () => Symbol('s'), () => new Float64Array(Math.floor(random() * 4)),
    () => (depth < 2 ? Array.from({ length: Math.floor(random() * 5) }, () => (random() < 0.5 ? anything(depth + 1) : [anything(depth + 1)])) : 1),
  ])();
  const names = Object.keys(z.functions);
  const outcomes = new Map();
  for (let i = 0; i < 20000; i++) {
    const name = pick(names);
    const args = Array.from({ length: Math.floor(random() * 5) }, () => anything());
    let outcome;
    try {
      const r = z[name](...args);
      assert.ok(typeof r === (z[name].returnsText ? 'string' : 'number'));
      if (typeof r === 'number') assert.ok(Number.isFinite(r));
      outcome = 'value';
    } catch (e) {
      assert.ok(e instanceof ZanbokError || e instanceof TypeError || e instanceof RangeError, `${name}: ${e}`);
      outcome = e.constructor.name;
    }
    outcomes.set(outcome, (outcomes.get(outcome) ?? 0) + 1);
  }
  assert.ok(outcomes.get('value') > 1000 && outcomes.get('ZanbokError') > 1000 && outcomes.get('TypeError') > 100, [...outcomes].join(' '));

  // The host operations with any 32-bit arguments, inside and outside a call.
  const ops = z._.host.imports().QPW;
  const int = () => pick([0, 1, -1, 0xFFFF, 0x10000, 0x7FFFFFFF, -0x80000000, Math.floor((random() - 0.5) * 2 ** 32)]);
  for (let i = 0; i < 20000; i++) {
    const inCall = random() < 0.5;
    if (inCall) {
      z._.host.begin();
      z._.host.range({ rows: 3, cols: 2, cell: () => anything() });
      z._.host.args([{ type: 1, bytes: new TextEncoder().encode('Hé') }, { type: 2, range: { rows: 70000, cols: 1, cell: () => 1 } }, { type: 0, number: 5 }]);
    }
    try {
      const op = pick(Object.keys(ops));
      const r = ops[op](int(), int(), int(), int());
      if (op.includes('COUNT') || op.includes('TYPE') || op.includes('REFHANDLE')) assert.ok(Number.isInteger(r) && r >= 0 && r <= 0xFFFF, `${op} gave ${r}`);
      else if (op !== 'QPROPUREGETOPTSTRING') assert.equal(typeof r, 'number');
    } finally {
      if (inCall) z._.host.end();
    }
  }
});

test('the load entry runs once at instantiation, and a refused heap refuses the load', async () => {
  const fresh = await zanbok.load();
  assert.equal(fresh.kernel.localInitCalls, 1);
  assert.deepEqual(fresh.kernel.localInit, { segment: 1, start: 0, end: 4096 });
  assert.equal(fresh.kernel.localInit.end, Number(fresh.header.HEAPSIZE), 'the heap the header declares');
  assert.equal(fresh.kernel.unlockSegmentCalls, 1);
  assert.equal(fresh.kernel.unlockSegment, 0xFFFF);
  await assert.rejects(zanbok.load({ kernel: { refuseHeap: true } }),
    { name: 'ModuleError', message: "module 'ZANBOK.wasm': its load entry failed (returned 0), so the module was not loaded" });
});

test('a module is loaded by its path as written, with characters that a URL takes otherwise', async () => {
  const dir = scratch('paths');
  for (const name of ['a#1', 'b%41', 'c?x', 'd e']) {
    mkdirSync(join(dir, name));
    copyFileSync(join(PACKAGE, 'ZANBOK.wasm'), join(dir, name, 'ZANBOK.wasm'));
    const loaded = await zanbok.load({ module: join(dir, name, 'ZANBOK.wasm') });
    assert.equal(loaded.C2F(37), 98.6, name);
  }
  // 'b%41' is not 'bA', which does not exist
  await assert.rejects(zanbok.load({ module: join(dir, 'bA', 'ZANBOK.wasm') }), /cannot be read/);
  // Only a regular file: a FIFO would wait for a writer, /dev/zero never end.
  const fifo = join(dir, 'fifo.wasm');
  execFileSync('mkfifo', [fifo]);
  for (const path of [fifo, '/dev/zero', dir])
    await assert.rejects(zanbok.load({ module: path }), /cannot be read: not a regular file/, path);
  await assert.rejects(zanbok.load({ module: new URL(`file://${fifo}`) }), /not a regular file/);
});

test('a module fetched from a URL is read within the size a module may have', async () => {
  const { createServer } = await import('node:http');
  const wasm = readFileSync(join(PACKAGE, 'ZANBOK.wasm'));
  const server = createServer((request, response) => {
    if (request.url === '/ZANBOK.wasm') return response.end(wasm);
    // A file of 2 GiB by its header, which never comes.
    response.writeHead(200, { 'Content-Length': String(2 ** 31) });
    response.write('\0asm');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    assert.equal((await zanbok.load({ module: new URL(`${base}/ZANBOK.wasm`) })).C2F(37), 98.6);
    await assert.rejects(zanbok.load({ module: new URL(`${base}/endless`) }), /more than the 1073741824 bytes/);
  } finally {
    server.closeAllConnections();
    server.close();
  }
});

test('WEP runs once when the module is disposed of, and its functions refuse calls after it', async () => {
  const fresh = await zanbok.load();
  assert.equal(fresh.C2F(37), 98.6);
  // Not from inside one of its calls (a range's read): WEP would run in the middle of it.
  let refused = null;
  assert.equal(fresh.MEDIAN(zanbok.cells(2, 1, (r) => {
    try { fresh.dispose(); } catch (e) { refused = e; }
    return r + 1;
  }), 0), 1.5);
  assert.match(refused?.message ?? '', /cannot be disposed of from inside one of its calls/);
  assert.ok(!fresh.disposed);
  assert.equal(fresh.dispose(), 1);
  assert.equal(fresh.dispose(), undefined);
  assert.ok(fresh.disposed);
  assert.throws(() => fresh.C2F(37), { name: 'ModuleError', message: /disposed/ });
  assert.throws(() => fresh.evaluate('C2F', [37]), ModuleError);
});

// ZANBOK.wasm with `from` replaced by `to` (of the same length) where it first stands.
function patched(from, to) {
  const at = WASM.indexOf(Buffer.from(from));
  assert.ok(at > 0, from);
  const copy = Buffer.from(WASM);
  copy.write(to, at);
  return copy;
}

test('a module that is not a whole, fitting WebAssembly module is refused with a message', async () => {
  const refused = [
    [WASM.subarray(0, 0), /is not a WebAssembly module that this runtime can compile/],
    [WASM.subarray(0, 8), /exports no function DLLFUNCTIONDIRECTORY/],
    [WASM.subarray(0, 100), /is not a WebAssembly module that this runtime can compile/],
    [WASM.subarray(0, WASM.length / 2), /is not a WebAssembly module that this runtime can compile/],
    [WASM.subarray(0, WASM.length - 1), /is not a WebAssembly module that this runtime can compile/],
    [Buffer.from('\x7fELF\x02\x01\x01\0 not wasm at all'), /is not a WebAssembly module/],
    [patched('LocalInit', 'LocalInjt'), /imports function KERNEL.LocalInjt, which this host does not offer/],
    [patched('QPROPUREERR', 'QPROPUREERX'), /imports function QPW.QPROPUREERX/],
    [patched('DLLFUNCTIONDIRECTORY', 'DLLFUNCTIONDIRECTORZ'), /exports no function DLLFUNCTIONDIRECTORY/],
    [patched('memory', 'memorz'), null], // any exported memory is the module's
    [patched('PURE asciiz AUTHOR()', 'PURX asciiz AUTHOR()'), /directory entry 1: prototype "PURX asciiz AUTHOR\(\)" does not begin with "PURE "/],
    [patched('PURE double TRUNCATE(double,int)', 'PURE double TRUNCATE(double,inx)'), /directory entry 3: prototype .* unknown argument type 'inx'/],
    [patched('PURE double C2F(double)', 'PURE double C2F(double('), /directory entry 4: prototype .* argument list is not closed/],
    [patched('PURE double F2C(double)', 'PURE double C2F(double)'), /directory entry 5: duplicate name C2F/],
    [patched('PURE double C2I(double)', 'PURE double C2I(int,in)'), /unknown argument type 'in'/],
    [patched('PURE double I2C(double)', 'PURE double I2(int,int)'), /directory entry 7: "PURE double I2\(int,int\)" names a function of 1 parameters/],
  ];
  for (const [bytes, message] of refused) {
    if (message === null) {
      const m = await zanbok.load({ module: bytes });
      assert.equal(m.C2F(37), 98.6);
      continue;
    }
    await assert.rejects(zanbok.load({ module: new Uint8Array(bytes) }), (e) => {
      assert.equal(e.name, 'ModuleError');
      assert.match(e.message, /^module '\(module given as bytes\)': /);
      assert.match(e.message, message);
      return true;
    });
  }
  await assert.rejects(zanbok.load({ module: new URL('file:///nonexistent/ZANBOK.wasm') }), /module 'ZANBOK.wasm': cannot be read/);
});

// A small module of our own making: memory, a table, a directory entry that
// gives `directory` (WebAssembly instructions), and a start function of
// `start` when given.
function tinyModule({ directory, start }) {
  const vec = (items) => [items.length, ...items.flat()];
  const section = (id, body) => [id, body.length, ...body];
  const name = (text) => [text.length, ...Buffer.from(text)];
  const code = (body) => [body.length + 2, 0, ...body, 0x0b];
  const bytes = [0x00, 0x61, 0x73, 0x6d, 1, 0, 0, 0,
    ...section(1, vec([[0x60, 0, 0], [0x60, 1, 0x7f, 1, 0x7f]])),
    ...section(3, vec([[0], [1]])),
    ...section(4, vec([[0x70, 0x00, 0x01]])),
    ...section(5, vec([[0x00, 0x01]])),
    ...section(7, vec([[...name('memory'), 2, 0], [...name('table'), 1, 0], [...name('DLLFUNCTIONDIRECTORY'), 0, 1]])),
    ...(start ? section(8, [0]) : []),
    ...section(10, vec([code(start ?? []), code(directory)]))];
  return new Uint8Array(bytes);
}

test('a module whose load entry or directory traps, or whose directory runs past its memory, is refused', async () => {
  const UNREACHABLE = [0x00], I32_CONST = 0x41;
  const refused = [
    [{ start: UNREACHABLE, directory: [I32_CONST, 16] }, /its load entry failed \(unreachable\), so the module was not loaded/],
    [{ directory: UNREACHABLE }, /DLLFUNCTIONDIRECTORY stopped with a trap \(unreachable\)/],
    [{ directory: [I32_CONST, 0] }, /DLLFUNCTIONDIRECTORY returned null/],
    [{ directory: [I32_CONST, 0xFC, 0xFF, 0x03] }, /directory entry 1: lies in unreadable memory/],
  ];
  for (const [parts, message] of refused)
    await assert.rejects(zanbok.load({ module: tinyModule(parts), name: 'tiny.wasm' }), (e) => {
      assert.equal(e.name, 'ModuleError');
      assert.match(e.message, /^module 'tiny.wasm': /);
      assert.match(e.message, message);
      return true;
    });
  const empty = await zanbok.load({ module: tinyModule({ directory: [I32_CONST, 16] }) });
  assert.deepEqual(Object.keys(empty.functions), []);
  assert.deepEqual(empty.header, {});
  assert.equal(empty.dispose(), 1); // no WEP: nothing to run
});

test('arguments of other JavaScript kinds and wrong counts are TypeErrors; error values say why', () => {
  assert.throws(() => z.TRUNCATE(1), { name: 'TypeError', message: 'TRUNCATE() takes 2 arguments (1 given)' });
  assert.throws(() => z.C2F({}), { name: 'TypeError', message: /C2F: cannot pass an object \(Object\) as argument 1/ });
  assert.throws(() => z.C2F(() => 1), TypeError);
  assert.throws(() => z.MEDIAN(new DataView(new ArrayBuffer(8)), 0), { name: 'TypeError', message: /an object \(DataView\)/ });
  assert.equal(z.MEDIAN(new Int16Array([1, 2, 3]), 0), 2);
  assert.equal(z.MEDIAN(new BigInt64Array([1n, 5n]), 0), 3);
  assert.throws(() => z.MEDIAN([[[1]]], 0), { name: 'TypeError', message: 'a cell of a range is one value' });
  assert.throws(() => z.MEDIAN([[1], 2], 0), { message: 'a range is an array of rows, each an array of values' });
  assert.throws(() => new ErrorValue('#OOPS'), { name: 'RangeError', message: /no error value "#OOPS"/ });
  const reasons = [
    [() => z.MEDIAN([[1], [2]], 5), 'ERR', ''],
    [() => z.TRUNCATE(1, 1e6), '#NUM!', 'TRUNCATE: an int argument outside -32768..32767, or a result that is not a finite number'],
    [() => z.MEDIAN(1, 0), '#VALUE!', /declared type/],
    [() => z.C2F([[1, 2]]), '#VALUE!', /declared type/],
    [() => z.TRUNCATE(E('#DIV/0!'), 1), '#DIV/0!', 'argument 1 is the error value #DIV/0!'],
    [() => z.MEDIAN([], 0), '#VALUE!', 'MEDIAN: argument 1 is a range of no cells'],
    [() => z.MEDIAN(zanbok.cells(70000, 1, () => 1), 0), '#REF!', 'MEDIAN: a range of more than 65535 rows or columns'],
    [() => z.CENTER('x'.repeat(40000), [[1]]), '#VALUE!', /a text longer than 32767 bytes/],
    [() => z.call('nosuch'), '#NAME?', 'no function named nosuch'],
    [() => z.CENTER('a\0b', [[1]]), '#VALUE!', "CENTER: argument 1 is a text holding a NUL byte (byte 2), which the module's texts cannot hold"],
    [() => z.CENTER('é\0', [[1]]), '#VALUE!', /NUL byte \(byte 3\)/],
    [() => z.C2F('1\0'), '#VALUE!', /C2F: argument 1 is a text holding a NUL byte/],
    [() => z.CENTER('a\uD800b', [[1]]), '#VALUE!', 'CENTER: argument 1 is a text with a lone surrogate (UTF-16 unit 2), which UTF-8 cannot hold'],
    [() => z.CENTER('\uDC00', [[1]]), '#VALUE!', /lone surrogate \(UTF-16 unit 1\)/],
  ];
  for (const [call, error, reason] of reasons) {
    assert.throws(call, (e) => {
      assert.ok(e instanceof ZanbokError);
      assert.equal(e.error, error);
      if (reason instanceof RegExp) assert.match(e.reason, reason); else assert.equal(e.reason, reason);
      return true;
    });
  }
  // A range where one value is wanted: its only cell.
  assert.equal(z.C2F([[37]]), 98.6);
  assert.equal(z.call('c2f', 37), 98.6);
  assert.equal(z.CENTER('😀', [[1]], 6), ' 😀', 'a surrogate pair is one character of 4 bytes');
  assert.equal(z.MEDIAN([['a\0b', 5]], 1), 2.5, "a cell's text is never handed over");
  assert.equal(z.evaluate('MEDIAN', [[[1], [2]], 5]).name, 'ERR');
});

test('a range is read only as far as the module reads it', () => {
  const read = [];
  const range = zanbok.cells(30001, 3, (r, c) => { read.push([r, c]); return r; });
  assert.equal(z.MEDIAN(range, 0), 15000);
  assert.deepEqual(read, [[15000, 0]]);
  read.length = 0;
  assert.equal(z.MEDIAN(zanbok.cells(1, 1, (r, c) => { read.push([r, c]); return 7; }), 0), 7);
  assert.deepEqual(read, [[0, 0]], 'a one-cell range where a range is wanted is read by the module alone');
  assert.equal(z.C2F(zanbok.cells(1, 1, () => 37)), 98.6);
  z.recordHostCalls();
  z.CENTER('Hi', zanbok.cells(1, 3, () => assert.fail('CENTER reads no cell')));
  assert.deepEqual(z.hostCalls().map((c) => c.op), ['GETOPTVALUECOUNT', 'GETOPTVALUETYPE', 'GETOPTVALUETYPE', 'GETOPTSTRING', 'GETOPTREFHANDLE', 'COLUMNCOUNT']);
  assert.ok(z.hostCalls().every((c) => c.args[0] !== 0), 'handles are never 0');
  z.recordHostCalls(false);
});

test("a range's cells read as the same values do as arguments; a cell that is no value stops the call with why", () => {
  // Numbers of every kind a cell may hold: the median of 1, 2, 3, 4.
  const same = [
    [[1n], [2n], [3n], [4n]],
    new BigInt64Array([1n, 2n, 3n, 4n]),
    zanbok.cells(4, 1, (r) => BigInt(r + 1)),
    [[true], [2], [3], [4]].map(([v]) => [v]),
  ];
  for (const range of same) assert.equal(z.MEDIAN(range, 0), 2.5, String(range));
  assert.equal(z.C2F(5n), z.C2F(5));
  const read = [];
  for (const [value, what] of [[{}, 'an object (Object)'], [Symbol('s'), 'a symbol'], [() => 1, 'a function'], [[1], 'an object (Array)']]) {
    read.length = 0;
    const range = zanbok.cells(4, 1, (r, c) => { read.push([r, c]); return value; });
    const reason = `MEDIAN: argument 1: cell 3,1 of the range: cannot pass ${what} as a cell`;
    assert.throws(() => z.MEDIAN(range, 0), (e) => e instanceof ZanbokError && e.error === '#VALUE!' && e.reason === reason);
    assert.deepEqual(read, [[2, 0]], 'no cell is read after the one that stopped the call');
    const result = z.evaluate('MEDIAN', [range, 0]);
    assert.equal(result.name, '#VALUE!');
    assert.equal(result.reason, reason);
  }
  assert.equal(z.MEDIAN([[1], [2]], 0), 1.5, 'the next call reads its cells again');
  // A range too large for the module is refused by its size, none of its cells looked at.
  for (const large of [new Array(70000).fill({}), [new Array(70000).fill(Symbol('s'))], Array.from({ length: 70000 }, () => [{}])])
    assert.throws(() => z.MEDIAN(large, 0), (e) => e instanceof ZanbokError && e.error === '#REF!');
  // A call from inside a range's read is refused, numbers straight in too,
  // and leaves the call it is inside as it was.
  z.recordHostCalls();
  assert.throws(() => z.MEDIAN(zanbok.cells(4, 1, (r) => { z.C2F(1); return r; }), 0), /calls of the module do not nest/);
  assert.deepEqual(z.hostCalls().map((c) => c.op), ['ROWCOUNT', 'GETCELLNUMBERVALUE']);
  assert.equal(z.C2F(37), 98.6);
  // The host operations of the latest call, even one that needs none.
  z.recordHostCalls();
  z.MEDIAN([[1], [2]], 0);
  z.C2F(1);
  assert.deepEqual(z.hostCalls(), []);
  z.recordHostCalls(false);
});

test('a result text that is not UTF-8 or not in the memory is #VALUE!, with why', () => {
  const { host, entries } = z._;
  const center = entries.get('CENTER');
  host.begin();
  let pointer;
  try {
    pointer = center.fn(host.args([{ type: 1, bytes: new Uint8Array([0x41, 0xFF, 0x42]) }, { type: 2, range: { rows: 1, cols: 1, cell: () => null } }, { type: 0, number: 0 }]));
  } finally {
    host.end();
  }
  const bad = z._text(center, pointer);
  assert.deepEqual([bad.name, bad.reason], ['#VALUE!', 'CENTER returned a text that is not UTF-8']);
  assert.equal(z._text(center, 0).reason, 'CENTER returned a null text');
  assert.equal(z._text(center, host.mem().length + 5).reason, 'CENTER returned a text that cannot be read or is longer than 32767 bytes');
  const text = 'é'.repeat(200);
  assert.equal(z.CENTER(text, [[1]], 0), text.slice(0, 127), 'cut at 254 bytes, where a character starts');
});

test("the module's fixed error texts are told as such", () => {
  assert.ok(zanbok.isErrorText(z.RADIX(5, 37)));
  assert.ok(zanbok.isErrorText(z.CENTER('x'), z.CENTER));
  assert.ok(zanbok.isErrorText(z.CENTER(1, [[1]]), 'center'));
  assert.ok(!zanbok.isErrorText('Error!', 'CENTER'));
  assert.ok(!zanbok.isErrorText(z.RADIX(5, 36)));
  // The same texts as the zanbok command's table of them.
  const table = readSource('host/include/error_texts.h');
  for (const e of zanbok.ERROR_TEXTS) assert.ok(table.includes(`{"${e.function}", "${e.text}"`), e.text);
});

test('map computes element by element, as single calls do', () => {
  const xs = new Float64Array([0, 37, -40, 1e300, -0.5, 212.0001, NaN, Infinity]);
  for (const name of ['C2F', 'F2C', 'K2P', 'G2L']) {
    const out = z[name].map(xs);
    assert.ok(out instanceof Float64Array && out.length === xs.length);
    xs.forEach((x, i) => {
      let want;
      try { want = z[name](x); } catch { want = NaN; }
      assert.equal(bits(out[i]), bits(want), `${name}(${x})`);
    });
  }
  const places = [2, 0, -1, 309, 40000, -32769, 2.9, NaN];
  const cut = z.TRUNCATE.map(xs, places);
  xs.forEach((x, i) => {
    let want;
    try { want = z.TRUNCATE(x, places[i]); } catch { want = NaN; }
    assert.equal(bits(cut[i]), bits(want), `TRUNCATE(${x}, ${places[i]})`);
  });
  assert.deepEqual([...z.TRUNCATE.map([1.15, 2.9, 'x'], 1)], [1.1, 2.9, NaN]);
  assert.deepEqual(z.RADIX.map([255, -1, 5], [16, 16, 37]), ['ff', 'ffff', 'Error!']);
  assert.deepEqual(z.RADIX.map([70000, 1], 10), [null, '1']);
  assert.throws(() => z.RADIX.map([1, 2], [1]), RangeError);
});

test('help comes from the add-in layer\'s table and fits the directory', () => {
  assert.equal(zanbok.help.length, 18);
  const long = execFileSync(COMMAND, ['list', '--long'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
  for (const f of Object.values(z.functions)) {
    assert.ok(f.help, f.name);
    assert.equal(f.help.prototype, f.prototype);
    assert.ok(long.includes(f.description.replace(/\s+/g, ' ')), f.name);
  }
  assert.equal(z.MEDIAN.spreadsheetName, 'ORDEREDMEDIAN');
  assert.equal(z.CENTER.help.callForm, 'CENTER(text, range[, width])');
  assert.deepEqual(z.TRUNCATE.args.map((a) => a.name), ['number', 'places']);
  assert.equal(z.TRUNCATE.prototype, 'PURE double TRUNCATE(double,int)');
});
