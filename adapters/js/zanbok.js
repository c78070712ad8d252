// The JavaScript host of a function-directory module built as WebAssembly
// (ZANBOK.wasm): it instantiates the module, which enters its load entry as
// its start function, reads the directory from the module's memory, parses
// each prototype, and calls each function through the module's function
// table with the types its prototype declares. The nine host operations and
// the two kernel services that the module imports are answered here, by the
// rules of the QPW stand-in (platform/qpw): a cell with no number reads as 0,
// an error cell, a cell outside the range and a third offset other than 0
// read as the host error value, counts beyond 65535 read as 65535, handles
// are valid for the call they were given to and never 0, and a text that
// does not fit the module's buffer is cut where a UTF-8 character starts.
//
// Arguments are converted as `zanbok calc` converts a formula's (and as the
// add-in layer's C interface does): a logical is 1 or 0, an empty value 0, a
// text in plain decimal notation that number, an error value gives itself
// without a call; a range goes to a RefHandle or an optional-argument list
// as a range and, where one value is wanted, gives its only cell or #VALUE!.
import { help as helpTable, errorNames } from './help.js';

// ---------------------------------------------------------------------------
// Values

/** The error values, as `zanbok calc` shows them (the add-in layer's names). */
export const ERROR_NAMES = Object.freeze([...errorNames]);

/** An error value as an argument or a cell, as an error cell of a sheet holds one. */
export class ErrorValue {
  constructor(name) {
    if (!ERROR_NAMES.includes(name))
      throw new RangeError(`no error value ${JSON.stringify(name)}; one of ${ERROR_NAMES.join(', ')}`);
    this.name = name;
    if (new.target === ErrorValue) Object.freeze(this);
  }
  toString() { return this.name; }
}

/** A call whose result is an error value: `error` is its name, `reason` why. */
export class ZanbokError extends Error {
  constructor(error, reason = '') {
    super(reason ? `${error}: ${reason}` : error);
    this.name = 'ZanbokError';
    this.error = error;
    this.reason = reason;
  }
}

/** A module that cannot be loaded, or one that is no longer loaded. */
export class ModuleError extends Error {
  constructor(message) {
    super(message);
    this.name = 'ModuleError';
  }
}

const RANGE = Symbol('zanbok.range');

/** A range whose cells are read one at a time, only those that the module asks for:
 *  `read(row, col)` gives a value (number, boolean, string, null, ErrorValue). */
export function cells(rows, cols, read) {
  if (!Number.isInteger(rows) || !Number.isInteger(cols) || rows < 0 || cols < 0)
    throw new TypeError('a range has a whole number of rows and of columns');
  if (typeof read !== 'function') throw new TypeError('a range reads its cells with a function');
  return { [RANGE]: true, rows, cols, cell: read };
}

// The largest text an argument, a cell or a result may hold, in bytes.
export const MAX_TEXT_LENGTH = 32767;
// The most arguments a call takes, as in a formula.
const MAX_ARGUMENTS = 255;

const encoder = new TextEncoder();
const strictDecoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
const latin1 = new TextDecoder('latin1');

// A number as a sheet cell or a formula text holds one: optional sign,
// digits, optional fraction and exponent, spaces around; no "inf", "nan",
// hex, separators. A text whose number is out of the double range is none:
// too large, or so small that it would be 0 (a subnormal number stays).
const DECIMAL = /^ *[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)? *$/;
const NONZERO_MANTISSA = /^[^eE]*[1-9]/;
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
export function parseNumber(text) {
  if (!DECIMAL.test(text)) return null;
  const n = Number(text.trim());
  if (!Number.isFinite(n) || (n === 0 && NONZERO_MANTISSA.test(text))) return null;
  return n;
}

const isTypedArray = (x) => ArrayBuffer.isView(x) && !(x instanceof DataView);

// What a JavaScript value is as an argument or a cell.
function kindOf(x) {
  if (typeof x === 'number') return 'number';
  if (x === null || x === undefined) return 'empty';
  if (typeof x === 'boolean') return 'logical';
  if (typeof x === 'string') return 'text';
  if (x instanceof ErrorValue) return 'error';
  if (typeof x === 'bigint') return 'bigint';
  if (Array.isArray(x) || isTypedArray(x) || (typeof x === 'object' && x[RANGE])) return 'range';
  return null;
}

// A value where a number is wanted: the number, or the ErrorValue it gives.
function numberOf(x) {
  switch (typeof x) {
    case 'number': return x;
    case 'boolean': return x ? 1 : 0;
    case 'string': {
      const n = parseNumber(x);
      return n === null ? ERROR.VALUE : n;
    }
    case 'bigint': return Number(x);
    default:
      if (x === null || x === undefined) return 0;
      if (x instanceof ErrorValue) return x;
      return ERROR.VALUE;
  }
}

// The error values this host gives, by the add-in layer's kinds, whose order
// errorNames keeps.
const ERROR = Object.freeze(Object.fromEntries(
  ['HOST', 'NAME', 'VALUE', 'REF', 'NUM'].map((kind, k) => [kind, new ErrorValue(errorNames[k])])));

// A JavaScript range argument as rows x cols cells read by cell(r, c): an
// array of rows (a short row ends in empty cells), a flat array or typed
// array (one column), or a range made by cells().
function rangeOf(x) {
  if (x[RANGE]) return x;
  if (isTypedArray(x)) return { rows: x.length, cols: 1, cell: (r) => x[r] };
  const rows = x;
  // Too many rows or columns for the module's 16-bit counts: refused (#REF!)
  // by the size alone, before any cell is looked at, as in the C interface.
  const unread = (height, width) => ({ rows: height, cols: width, cell: () => null });
  if (rows.length > 0xFFFF) return unread(rows.length, 1);
  let nested = 0;
  for (const row of rows) {
    if (!Array.isArray(row)) continue;
    if (row.length > 0xFFFF) return unread(rows.length, row.length);
    nested++;
  }
  if (nested === 0) {
    for (const v of rows)
      if (kindOf(v) === null || kindOf(v) === 'range') throw new TypeError('a cell of a range is one value');
    return { rows: rows.length, cols: rows.length ? 1 : 0, cell: (r) => rows[r] };
  }
  if (nested !== rows.length) throw new TypeError('a range is an array of rows, each an array of values');
  let width = 0;
  for (const row of rows) {
    width = Math.max(width, row.length);
    for (const v of row) {
      const kind = kindOf(v);
      if (kind === 'range') throw new TypeError('a cell of a range is one value');
      if (kind === null) throw new TypeError(`cannot pass ${describe(v)} as a cell`);
    }
  }
  return { rows: rows.length, cols: width, cell: (r, c) => rows[r][c] };
}

function describe(v) {
  if (typeof v === 'object') return `an object (${Object.prototype.toString.call(v).slice(8, -1)})`;
  return `a ${typeof v}`;
}

// Bytes of a text in UTF-8, counted only where they could pass the limit
// (a UTF-16 unit gives at most 3 bytes).
function utf8Length(text) { return text.length * 3 <= MAX_TEXT_LENGTH ? text.length : encoder.encode(text).length; }

// Writes `text` as UTF-8 into mem at `at`, at most `limit` bytes, ending
// where a character starts; gives the bytes written. ASCII goes byte by
// byte, the rest through the encoder, which writes whole characters only.
function writeText(mem, at, limit, text) {
  const n = Math.min(text.length, limit);
  let i = 0;
  for (; i < n; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0x80) break;
    mem[at + i] = c;
  }
  if (i === text.length || i === limit) return i;
  return i + encoder.encodeInto(text.slice(i), mem.subarray(at + i, at + limit)).written;
}

/** The module's fixed error texts: a text function tells a failure by its
 *  result text, which a spreadsheet shows as it is (as the zanbok command's
 *  table of them, host/include/error_texts.h, and the Python package's). */
export const ERROR_TEXTS = Object.freeze([
  { function: 'RADIX', text: 'Error!', meaning: 'the radix is outside 2 to 36' },
  { function: 'CENTER', text: 'Too Many/Few Args', meaning: 'CENTER takes 2 or 3 arguments: a text, a range and a width' },
  { function: 'CENTER', text: 'Wrong Args/Arg Order', meaning: 'CENTER takes a text, a range and a number, in that order' },
  { function: 'CENTER', text: 'Memory Allocation Error', meaning: 'CENTER could not get the memory it works in' },
].map(Object.freeze));

/** Whether `value` is one of the module's fixed error texts; with `fn` (a
 *  name or a function of a loaded module), one of that function's. */
export function isErrorText(value, fn) {
  const name = typeof fn === 'function' ? fn.name : fn;
  return ERROR_TEXTS.some((e) => e.text === value && (name === undefined || e.function === String(name).toUpperCase()));
}

// ---------------------------------------------------------------------------
// Prototypes: "PURE double TRUNCATE(double,int)"

const ARG_TYPES = { double: 'double', int: 'int', RefHandle: 'RefHandle', OAHandle: 'OAHandle' };
const MAX_FUNCTION_ARGUMENTS = 16;

/** Parses a prototype: {name, result, args} or {why}. */
export function parsePrototype(text) {
  if (!text.startsWith('PURE ')) return { why: 'does not begin with "PURE "' };
  text = text.slice(5);
  let result;
  if (text.startsWith('double ')) result = 'double';
  else if (text.startsWith('asciiz ')) result = 'asciiz';
  else return { why: 'result type is neither double nor asciiz' };
  text = text.slice(7);
  const open = text.indexOf('(');
  if (open < 0 || !text.endsWith(')')) return { why: "argument list is not closed by ')' at the end" };
  const name = text.slice(0, open);
  if (!/^[A-Z][A-Z0-9]{0,63}$/.test(name))
    return { why: `name '${name}' is not upper-case letters and digits beginning with a letter` };
  let list = text.slice(open + 1, -1);
  const args = [];
  while (list.length > 0) {
    const comma = list.indexOf(',');
    const word = comma < 0 ? list : list.slice(0, comma);
    if (!Object.hasOwn(ARG_TYPES, word)) return { why: `unknown argument type '${word}'` };
    args.push(ARG_TYPES[word]);
    if (comma < 0) break;
    list = list.slice(comma + 1);
    if (list.length === 0) return { why: 'argument list ends with a comma' };
  }
  if (args.length > MAX_FUNCTION_ARGUMENTS) return { why: `more than ${MAX_FUNCTION_ARGUMENTS} arguments` };
  if (args.includes('OAHandle') && args.length !== 1) return { why: 'OAHandle must be the only argument' };
  return { name, result, args };
}

// ---------------------------------------------------------------------------
// The host error value: a quiet NaN with the payload "QPWE", as the QPW
// stand-in's. An engine that keeps the bits of a NaN (V8: Node, Chromium)
// tells it from any other NaN by them; one that makes every NaN the same
// knows it by whether the host handed it out during the call.

const ERROR_BITS = 0x7FF8000051505745n;
const scratch = new Float64Array(2);
const scratchBits = new BigUint64Array(scratch.buffer);
scratchBits[0] = ERROR_BITS;
const ERROR_VALUE = scratch[0];
const NAN_BITS_KEPT = (() => {
  scratchBits[0] = ERROR_BITS;
  const v = scratch[0];
  scratch[1] = v;
  return scratchBits[1] === ERROR_BITS;
})();

function isErrorBits(x) {
  scratch[0] = x;
  return scratchBits[0] === ERROR_BITS;
}

const HOST_OPERATIONS = [
  'QPROPUREERR', 'QPROPUREROWCOUNT', 'QPROPURECOLUMNCOUNT', 'QPROPUREGETCELLNUMBERVALUE',
  'QPROPUREGETOPTVALUECOUNT', 'QPROPUREGETOPTVALUETYPE', 'QPROPUREGETOPTSTRING',
  'QPROPUREGETOPTREFHANDLE', 'QPROPUREGETOPTNUMBER',
];
const KERNEL_SERVICES = ['LocalInit', 'UnlockSegment'];
const OPT_NUMBER = 0, OPT_STRING = 1, OPT_RANGE = 2;
const MAX_DIRECTORY_ENTRIES = 1024;
const MAX_PROTOTYPE_LENGTH = 255;

const count16 = (n) => (n > 0xFFFF ? 0xFFFF : n);
const int16 = (v) => (v << 16) >> 16;

// The longest prefix of `bytes` within `limit` that does not end inside a
// UTF-8 sequence.
function fittingLength(bytes, limit) {
  if (bytes.length <= limit) return bytes.length;
  let n = limit;
  while (n > 0 && (bytes[n] & 0xC0) === 0x80) n--;
  return n;
}

// The host side: the sheet model behind the nine operations for the call in
// progress, the kernel services, and the journal of operations.
class Host {
  constructor(kernel) {
    this.memory = null;
    this.bytes = new Uint8Array(0);
    this.lastHandle = 0;
    this.ranges = [];       // {handle, range}
    this.lists = [];        // {handle, list, rangeHandles}
    this.inCall = false;
    this.errorGiven = false;
    this.nanGiven = false;
    this.stopped = null;    // why a range's cell stopped the call, once one has
    this.journal = null;    // an array while recorded
    this.refuseHeap = Boolean(kernel.refuseHeap);
    this.kernel = { localInitCalls: 0, localInit: null, heapRefused: false, unlockSegmentCalls: 0, unlockSegment: null };
  }

  mem() {
    if (this.bytes.buffer !== this.memory.buffer) this.bytes = new Uint8Array(this.memory.buffer);
    return this.bytes;
  }

  nextHandle() {
    if (++this.lastHandle > 0xFFFF) this.lastHandle = 1; // 0 is never a valid handle
    return this.lastHandle;
  }

  begin() {
    if (this.inCall) throw new Error('calls of the module do not nest');
    this.inCall = true;
    this.errorGiven = false;
    this.nanGiven = false;
    this.stopped = null;
    if (this.journal) this.journal.length = 0;
  }

  end() {
    this.ranges.length = 0;
    this.lists.length = 0;
    this.inCall = false;
  }

  // A range handed over as argument `arg` (counted from 0).
  range(range, arg) {
    const handle = this.nextHandle();
    this.ranges.push({ handle, range, arg });
    return handle;
  }

  // `list`: [{type, number, text or its UTF-8 bytes, range}]
  args(list) {
    const rangeHandles = list.map((a, i) => (a.type === OPT_RANGE ? this.range(a.range, i) : 0));
    const handle = this.nextHandle();
    this.lists.push({ handle, list, rangeHandles });
    return handle;
  }

  findRange(h) { return this.findRangeSlot(h)?.range ?? null; }

  findRangeSlot(h) {
    for (const slot of this.ranges) if (slot.handle === h) return slot;
    return null;
  }

  findList(h) {
    for (const slot of this.lists) if (slot.handle === h) return slot;
    return null;
  }

  note(op, ...args) {
    if (this.journal && this.journal.length < 4096) this.journal.push({ op, args });
  }

  error() {
    this.errorGiven = true;
    return ERROR_VALUE;
  }

  // A cell's value as the module reads it. One that is no value (an object,
  // a function, a symbol) stops the call, as a bad cell record stops one of
  // the C interface: it and every cell read after it read as empty, and the
  // call gives #VALUE! with `where` and why.
  cellNumber(v, where) {
    switch (typeof v) {
      case 'number':
        if (v !== v) this.nanGiven = true;
        return v;
      case 'boolean': return v ? 1 : 0; // read as a number, as the host does
      case 'bigint': return Number(v); // as it is as an argument
      case 'string': case 'undefined': return 0; // a text or an empty cell
      default:
        if (v === null) return 0;
        if (v instanceof ErrorValue) return this.error();
        this.stopped = `${where()}: cannot pass ${describe(v)} as a cell`;
        return 0;
    }
  }

  imports() {
    const host = this;
    const QPW = {
      QPROPUREERR() {
        host.note('ERR');
        return host.error();
      },
      QPROPUREROWCOUNT(h) {
        h &= 0xFFFF;
        host.note('ROWCOUNT', h);
        const r = host.findRange(h);
        return r ? count16(r.rows) : 0;
      },
      QPROPURECOLUMNCOUNT(h) {
        h &= 0xFFFF;
        host.note('COLUMNCOUNT', h);
        const r = host.findRange(h);
        return r ? count16(r.cols) : 0;
      },
      QPROPUREGETCELLNUMBERVALUE(h, row, col, third) {
        h &= 0xFFFF; row = int16(row); col = int16(col); third = int16(third);
        host.note('GETCELLNUMBERVALUE', h, row, col, third);
        const slot = host.findRangeSlot(h);
        const r = slot?.range;
        if (!r || row < 0 || col < 0 || third !== 0 || row >= r.rows || col >= r.cols)
          return host.error();
        if (host.stopped !== null) return 0;
        return host.cellNumber(r.cell(row, col),
          () => `argument ${slot.arg + 1}: cell ${row + 1},${col + 1} of the range`);
      },
      QPROPUREGETOPTVALUECOUNT(h) {
        h &= 0xFFFF;
        host.note('GETOPTVALUECOUNT', h);
        const slot = host.findList(h);
        return slot ? count16(slot.list.length) : 0;
      },
      QPROPUREGETOPTVALUETYPE(h, index) {
        h &= 0xFFFF; index = int16(index);
        host.note('GETOPTVALUETYPE', h, index);
        const arg = host.findList(h)?.list[index];
        return index >= 0 && arg ? arg.type : 0xFFFF;
      },
      QPROPUREGETOPTSTRING(h, index, buffer, size) {
        h &= 0xFFFF; index = int16(index); size = int16(size); buffer >>>= 0;
        host.note('GETOPTSTRING', h, index, size);
        const mem = host.mem();
        if (buffer === 0 || size <= 0 || buffer + size > mem.length) return;
        const arg = index >= 0 ? host.findList(h)?.list[index] : undefined;
        let n = 0;
        if (arg && arg.type === OPT_STRING) {
          if (arg.bytes) {
            n = fittingLength(arg.bytes, size - 1);
            mem.set(arg.bytes.subarray(0, n), buffer);
          } else {
            n = writeText(mem, buffer, size - 1, arg.text);
          }
        }
        mem[buffer + n] = 0;
      },
      QPROPUREGETOPTREFHANDLE(h, index) {
        h &= 0xFFFF; index = int16(index);
        host.note('GETOPTREFHANDLE', h, index);
        const slot = host.findList(h);
        if (!slot || index < 0 || index >= slot.list.length) return 0;
        return slot.rangeHandles[index];
      },
      QPROPUREGETOPTNUMBER(h, index) {
        h &= 0xFFFF; index = int16(index);
        host.note('GETOPTNUMBER', h, index);
        const arg = index >= 0 ? host.findList(h)?.list[index] : undefined;
        if (!arg || arg.type !== OPT_NUMBER) return host.error();
        if (arg.number !== arg.number) host.nanGiven = true;
        return arg.number;
      },
    };
    const KERNEL = {
      LocalInit(segment, start, end) {
        const k = host.kernel;
        k.localInitCalls++;
        k.localInit = { segment: segment & 0xFFFF, start: start & 0xFFFF, end: end & 0xFFFF };
        k.heapRefused = host.refuseHeap;
        return host.refuseHeap ? 0 : 1;
      },
      UnlockSegment(segment) {
        host.kernel.unlockSegmentCalls++;
        host.kernel.unlockSegment = segment & 0xFFFF;
        return 1;
      },
    };
    return { QPW, KERNEL };
  }
}

// ---------------------------------------------------------------------------
// Loading

const DEFAULT_MODULE = new URL('./ZANBOK.wasm', import.meta.url);

// A module's file in Node: only a regular file, opened without waiting (a
// FIFO would wait for a writer, a device such as /dev/zero never end), as
// the native loader opens one; one larger than an engine compiles (V8 takes
// at most 1 GiB) is refused unread.
const MAX_MODULE_BYTES = 2 ** 30;
async function readModuleFile(path) {
  const { promises, constants } = await import('node:fs');
  const file = await promises.open(path, constants.O_RDONLY | (constants.O_NONBLOCK ?? 0));
  try {
    const info = await file.stat();
    if (!info.isFile()) throw new Error('not a regular file');
    if (info.size > MAX_MODULE_BYTES)
      throw new Error(`${info.size} bytes, more than the ${MAX_MODULE_BYTES} that a WebAssembly module may have`);
    return await file.readFile();
  } finally {
    await file.close();
  }
}

async function bytesOf(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return source;
  // Outside a page, a text that begins with no URL scheme is a file's path,
  // read as it is written: '#', '?' and '%' are characters of a name there.
  if (typeof source === 'string' && typeof document === 'undefined' &&
      !/^[A-Za-z][A-Za-z0-9+.-]+:/.test(source))
    return readModuleFile(source);
  const url = source instanceof URL ? source : new URL(String(source), typeof document !== 'undefined'
    ? document.baseURI : `file://${globalThis.process?.cwd?.() ?? ''}/`);
  if (url.protocol === 'file:') return readModuleFile(url);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
  // Read within the size of a module, so that a wrong address (a large or
  // endless download) ends at once rather than filling the memory.
  const tooLarge = () => new Error(`more than the ${MAX_MODULE_BYTES} bytes that a WebAssembly module may have`);
  if (Number(response.headers.get('content-length')) > MAX_MODULE_BYTES) throw tooLarge();
  if (!response.body) return new Uint8Array(await response.arrayBuffer());
  const reader = response.body.getReader();
  const parts = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > MAX_MODULE_BYTES) {
      await reader.cancel();
      throw tooLarge();
    }
    parts.push(value);
  }
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

function nameOf(source) {
  if (source === undefined) return DEFAULT_MODULE.pathname.split('/').pop();
  if (source instanceof URL) return source.pathname.split('/').pop();
  if (typeof source === 'string') return source;
  return '(module given as bytes)';
}

/**
 * Loads a function-directory module: ZANBOK.wasm beside this file, or
 * `options.module` (bytes, a compiled WebAssembly.Module, a URL or a path).
 * Resolves to a Zanbok whose functions are its properties.
 */
export async function load(options = {}) {
  const name = options.name ?? nameOf(options.module);
  const fail = (why) => new ModuleError(`module '${name}': ${why}`);
  let source;
  try {
    source = await bytesOf(options.module ?? DEFAULT_MODULE);
  } catch (e) {
    throw fail(`cannot be read: ${e.message}`);
  }
  let compiled;
  try {
    compiled = source instanceof WebAssembly.Module ? source : await WebAssembly.compile(source);
  } catch (e) {
    throw fail(`is not a WebAssembly module that this runtime can compile: ${e.message}`);
  }
  const offered = { QPW: HOST_OPERATIONS, KERNEL: KERNEL_SERVICES };
  for (const imp of WebAssembly.Module.imports(compiled)) {
    if (imp.kind !== 'function' || !offered[imp.module]?.includes(imp.name))
      throw fail(`imports ${imp.kind} ${imp.module}.${imp.name}, which this host does not offer ` +
                 '(it offers the nine QPROPURE operations from QPW and LocalInit and UnlockSegment from KERNEL)');
  }
  const exported = new Map(WebAssembly.Module.exports(compiled).map((e) => [e.name, e.kind]));
  if (exported.get('DLLFUNCTIONDIRECTORY') !== 'function') throw fail('exports no function DLLFUNCTIONDIRECTORY');
  if (exported.has('WEP') && exported.get('WEP') !== 'function') throw fail('exports a WEP that is no function');
  const memoryName = [...exported].find(([, kind]) => kind === 'memory')?.[0];
  const tables = [...exported].filter(([, kind]) => kind === 'table').map(([n]) => n);
  if (memoryName === undefined) throw fail('exports no memory, so its directory cannot be read');
  if (tables.length !== 1) throw fail(`exports ${tables.length} function tables; its directory names entries of one`);
  const header = readHeader(compiled);

  const host = new Host(options.kernel ?? {});
  let instance;
  try {
    instance = await WebAssembly.instantiate(compiled, host.imports());
  } catch (e) {
    if (host.kernel.heapRefused) throw fail('its load entry failed (returned 0), so the module was not loaded');
    throw fail(`its load entry failed (${e.message}), so the module was not loaded`);
  }
  host.memory = instance.exports[memoryName];
  return new Zanbok(name, instance, host, instance.exports[tables[0]], header, fail);
}

// The module header's "KEY=value" texts, where the module carries them.
function readHeader(compiled) {
  const header = {};
  for (const section of WebAssembly.Module.customSections(compiled, 'zanbok.header'))
    for (const text of latin1.decode(section).split('\0')) {
      const eq = text.indexOf('=');
      if (eq > 0) header[text.slice(0, eq)] = text.slice(eq + 1);
    }
  return header;
}

// ---------------------------------------------------------------------------
// A loaded module

/** A loaded module: its functions, their help, and WEP when disposed of. */
export class Zanbok {
  constructor(name, instance, host, table, header, fail) {
    this.name = name;
    this.header = Object.freeze(header);
    this.functions = Object.create(null);
    Object.defineProperty(this, '_', {
      value: {
        instance, host, table, wep: instance.exports.WEP, disposed: false, fail, entries: new Map(),
        nanBitsKept: NAN_BITS_KEPT, // writable, so that a test can take the other way
      },
    });
    const entries = this._readDirectory(instance.exports.DLLFUNCTIONDIRECTORY, table, host, fail);
    const helped = helpFits(entries);
    for (const entry of entries) {
      const f = this._function(entry, helped ? helpTable.find((h) => h.name === entry.name) : null);
      this._.entries.set(entry.name, entry);
      this.functions[entry.name] = f;
      if (!(entry.name in this)) Object.defineProperty(this, entry.name, { value: f, enumerable: true });
    }
    Object.freeze(this.functions);
  }

  /** The kernel services' record: what LocalInit and UnlockSegment were asked. */
  get kernel() { return { ...this._.host.kernel }; }

  /** Whether WEP has run. */
  get disposed() { return this._.disposed; }

  /** The function of that name, in any case, or undefined. */
  find(name) { return this.functions[String(name).toUpperCase()]; }

  /** Calls the function of that name (any case) with these arguments. */
  call(name, ...args) {
    const f = this.find(name);
    if (!f) throw new ZanbokError('#NAME?', `no function named ${name}`);
    return f(...args);
  }

  /** The same call as call(), for a host that shows error values as values:
   *  the result, or an ErrorValue with its `reason`. */
  evaluate(name, args) {
    const f = this.find(name);
    if (!f) return new ErrorResult('#NAME?', `no function named ${name}`);
    const entry = this._.entries.get(f.name);
    if (this._.disposed) throw new ModuleError(`module '${this.name}' is disposed; ${entry.name} cannot be called`);
    const count = entry.args.length;
    if (!f.anyCount && args.length !== count)
      return new ErrorResult('#VALUE!', `${entry.name} takes ${count} argument${count === 1 ? '' : 's'}; ${args.length} given`);
    if (args.length > MAX_ARGUMENTS) return new ErrorResult('#VALUE!', `${entry.name}: more than ${MAX_ARGUMENTS} arguments`);
    const given = [];
    for (let i = 0; i < args.length; i++) {
      let a;
      try {
        a = this._argument(args[i], i, entry.name, Zanbok.takesRange(entry, args.length, i));
      } catch (e) {
        if (!(e instanceof TypeError)) throw e;
        return new ErrorResult('#VALUE!', e.message);
      }
      if (a.refused) return new ErrorResult(a.refused.name, a.reason);
      given.push(a);
    }
    const out = this._invoke(entry, given);
    return out instanceof ErrorValue ? new ErrorResult(out.name, this._explain(out, entry, args)) : out;
  }

  /** A range read cell by cell as the module asks, as cells() makes. */
  cells(rows, cols, read) { return cells(rows, cols, read); }

  /** Calls WEP once and lets the module go; its functions throw after this. */
  dispose() {
    const state = this._;
    if (state.disposed) return undefined;
    if (state.host.inCall) throw new ModuleError(`module '${this.name}' cannot be disposed of from inside one of its calls`);
    state.disposed = true;
    const result = state.wep ? state.wep(0) : 1;
    return result;
  }

  [Symbol.dispose ?? Symbol.for('Symbol.dispose')]() { this.dispose(); }

  /** Records the host operations of each call from now on (`on` false stops). */
  recordHostCalls(on = true) { this._.host.journal = on ? [] : null; }

  /** The host operations of the latest call, while recorded: [{op, args}]. */
  hostCalls() { return (this._.host.journal ?? []).map((e) => ({ op: e.op, args: [...e.args] })); }

  _readDirectory(directory, table, host, fail) {
    const refuse = (i, why) => fail(`directory entry ${i + 1}: ${why}`);
    const view = () => new DataView(host.memory.buffer);
    let dir;
    try {
      dir = directory(0) >>> 0;
    } catch (e) {
      if (!(e instanceof WebAssembly.RuntimeError)) throw e;
      throw fail(`DLLFUNCTIONDIRECTORY stopped with a trap (${e.message})`);
    }
    if (dir === 0) throw fail('DLLFUNCTIONDIRECTORY returned null');
    const entries = [];
    const names = new Set();
    for (let i = 0; ; i++) {
      if (i === MAX_DIRECTORY_ENTRIES) throw fail(`directory has no terminator within ${MAX_DIRECTORY_ENTRIES} entries`);
      const at = dir + 8 * i;
      if (at + 8 > host.mem().length) throw refuse(i, 'lies in unreadable memory');
      const prototype = view().getUint32(at, true);
      const location = view().getUint32(at + 4, true);
      if (prototype === 0) {
        if (location !== 0) throw refuse(i, 'has an address but no prototype');
        break;
      }
      const text = readText(host.mem(), prototype, MAX_PROTOTYPE_LENGTH);
      if (text === null) throw refuse(i, `prototype is unreadable or longer than ${MAX_PROTOTYPE_LENGTH} characters`);
      const proto = latin1.decode(text);
      const sig = parsePrototype(proto);
      if (sig.why) throw refuse(i, `prototype "${proto}" ${sig.why}`);
      if (location === 0) throw refuse(i, `"${proto}" has a null address`);
      const fn = location < table.length ? table.get(location) : null;
      if (typeof fn !== 'function') throw refuse(i, `"${proto}" has an address outside the module's function table`);
      if (fn.length !== sig.args.length)
        throw refuse(i, `"${proto}" names a function of ${fn.length} parameters`);
      if (names.has(sig.name)) throw refuse(i, `duplicate name ${sig.name}`);
      names.add(sig.name);
      const numbers = sig.args.length > 0 && sig.args.length <= 2 &&
        sig.args.every((t) => t === 'double' || t === 'int') ? sig.args : undefined;
      entries.push({ ...sig, prototype: proto, fn, numbers });
    }
    return entries;
  }

  _function(entry, help) {
    const self = this;
    const anyCount = entry.args.length === 1 && entry.args[0] === 'OAHandle';
    const count = entry.args.length;
    // Arrow functions, which have no prototype property of their own: the
    // directory's prototype text takes that name, as in the Python package.
    const call = anyCount
      ? (...args) => self._call(entry, args)
      : (...args) => {
        if (args.length !== count)
          throw new TypeError(`${entry.name}() takes ${count} argument${count === 1 ? '' : 's'} (${args.length} given)`);
        return self._call(entry, args);
      };
    const argHelp = help ? help.args.map((a) => ({ ...a })) : entry.args.map((t, i) => ({
      name: `arg${i + 1}`, description: '', type: t, passed: t === 'RefHandle' ? 'range' : 'value',
    }));
    const props = {
      name: entry.name,
      prototype: entry.prototype,
      returnsText: entry.result === 'asciiz',
      argTypes: Object.freeze([...entry.args]),
      anyCount,
      description: help ? help.description : null,
      spreadsheetName: help ? help.spreadsheetName : entry.name,
      args: Object.freeze(argHelp),
      help: help ? Object.freeze({ ...help }) : null,
      map: (...args) => self._map(entry, args),
    };
    for (const [key, value] of Object.entries(props))
      Object.defineProperty(call, key, { value, enumerable: key !== 'map' });
    return Object.freeze(call);
  }

  // One argument as the layer takes it: {value, range}. A range where one
  // value is wanted gives its only cell (read here), and #VALUE! when larger;
  // where the function takes a range, no cell is read before the module asks.
  // A text is handed to the module as a C string of UTF-8: one that holds a
  // NUL or a lone surrogate (which UTF-8 cannot hold) is refused.
  _argument(x, i, name, takesRange) {
    const kind = kindOf(x);
    if (kind === null) throw new TypeError(`${name}: cannot pass ${describe(x)} as argument ${i + 1}`);
    if (kind !== 'range') {
      if (kind === 'text') {
        const refused = (why) => ({ refused: ERROR.VALUE, reason: `${name}: argument ${i + 1} is ${why}` });
        if (utf8Length(x) > MAX_TEXT_LENGTH) return refused(`a text longer than ${MAX_TEXT_LENGTH} bytes`);
        const nul = x.indexOf('\0');
        if (nul >= 0)
          return refused(`a text holding a NUL byte (byte ${encoder.encode(x.slice(0, nul)).length + 1}), which the module's texts cannot hold`);
        const lone = LONE_SURROGATE.exec(x);
        if (lone) return refused(`a text with a lone surrogate (UTF-16 unit ${lone.index + 1}), which UTF-8 cannot hold`);
      }
      return { value: kind === 'bigint' ? Number(x) : x };
    }
    const range = rangeOf(x);
    if (range.rows === 0 || range.cols === 0)
      return { refused: ERROR.VALUE, reason: `${name}: argument ${i + 1} is a range of no cells` };
    const one = range.rows === 1 && range.cols === 1 && !takesRange;
    return { range, value: one ? range.cell(0, 0) : ERROR.VALUE };
  }

  // Whether argument i of a call of `entry` with `count` arguments is taken
  // as a range: a RefHandle, or any argument of an optional-argument list.
  static takesRange(entry, count, i) {
    if (entry.args.length === 1 && entry.args[0] === 'OAHandle') return true;
    return count === entry.args.length && entry.args[i] === 'RefHandle';
  }

  _call(entry, args) {
    const state = this._;
    if (state.disposed) throw new ModuleError(`module '${this.name}' is disposed; ${entry.name} cannot be called`);
    // Numbers into a function of numbers, the usual call: straight in, with
    // no host call around it, as it takes no handles. Not from inside a call
    // (a range's read), which the host refuses as it refuses any nested call.
    if (entry.numbers !== undefined && args.length <= 2 && !state.host.inCall) {
      const a = args[0], b = args[1];
      if (typeof a === 'number' && (args.length === 1 || typeof b === 'number')) {
        const [ta, tb] = entry.numbers;
        const x = ta === 'int' ? Math.trunc(a) : a, y = tb === 'int' ? Math.trunc(b) : b;
        if ((ta !== 'int' || (x >= -32768 && x <= 32767)) && (tb !== 'int' || (y >= -32768 && y <= 32767))) {
          state.host.errorGiven = false;
          if (state.host.journal) state.host.journal.length = 0; // a call of no host operations
          const r = args.length === 1 ? entry.fn(x) : entry.fn(x, y);
          if (entry.result === 'double' && r - r === 0) return r;
          const out = entry.result === 'double' ? this._number(r) : this._text(entry, r);
          if (typeof out === 'string') return out;
          throw new ZanbokError(out.name, this._explain(out, entry, args));
        }
      }
    }
    const name = entry.name;
    if (args.length > MAX_ARGUMENTS)
      throw new ZanbokError('#VALUE!', `${name}: more than ${MAX_ARGUMENTS} arguments`);
    const given = [];
    for (let i = 0; i < args.length; i++) {
      const a = this._argument(args[i], i, name, Zanbok.takesRange(entry, args.length, i));
      if (a.refused) throw new ZanbokError(a.refused.name, a.reason);
      given.push(a);
    }
    const out = this._invoke(entry, given);
    if (out instanceof ErrorValue) throw new ZanbokError(out.name, this._explain(out, entry, args));
    return out;
  }

  // The function called with arguments as _argument makes them: its result,
  // or the ErrorValue the call gives instead.
  _invoke(entry, given) {
    const host = this._.host;
    host.begin();
    let raw;
    try {
      if (entry.args.length === 1 && entry.args[0] === 'OAHandle') {
        const list = [];
        for (const a of given) {
          if (a.range) {
            if (a.range.rows > 0xFFFF || a.range.cols > 0xFFFF) return ERROR.REF;
            list.push({ type: OPT_RANGE, range: a.range });
          } else if (typeof a.value === 'string') {
            list.push({ type: OPT_STRING, text: a.value });
          } else {
            const n = numberOf(a.value);
            if (n instanceof ErrorValue) return n;
            list.push({ type: OPT_NUMBER, number: n });
          }
        }
        raw = this._enter(entry, [host.args(list)]);
      } else {
        const slots = new Array(given.length);
        for (let i = 0; i < given.length; i++) {
          const a = given[i];
          switch (entry.args[i]) {
            case 'double': {
              const n = numberOf(a.value);
              if (n instanceof ErrorValue) return n;
              slots[i] = n;
              break;
            }
            case 'int': {
              const n = numberOf(a.value);
              if (n instanceof ErrorValue) return n;
              const cut = Math.trunc(n);
              if (!(cut >= -32768 && cut <= 32767)) return ERROR.NUM;
              slots[i] = cut;
              break;
            }
            default: { // a handle
              if (!a.range) return a.value instanceof ErrorValue ? a.value : ERROR.VALUE;
              if (a.range.rows > 0xFFFF || a.range.cols > 0xFFFF) return ERROR.REF;
              slots[i] = host.range(a.range, i);
            }
          }
        }
        raw = this._enter(entry, slots);
      }
    } finally {
      host.end();
    }
    if (host.stopped !== null) return new ErrorResult('#VALUE!', `${entry.name}: ${host.stopped}`);
    return entry.result === 'double' ? this._number(raw) : this._text(entry, raw);
  }

  _enter(entry, slots) {
    try {
      return entry.fn(...slots);
    } catch (e) {
      if (e instanceof WebAssembly.RuntimeError)
        throw new ModuleError(`module '${this.name}': ${entry.name} stopped with a trap (${e.message})`);
      throw e;
    }
  }

  _number(r) {
    if (r - r === 0) return r; // finite
    if (r === r) return ERROR.NUM; // an infinity
    const host = this._.host;
    if (this._.nanBitsKept ? isErrorBits(r) : host.errorGiven && !host.nanGiven) return ERROR.HOST;
    return ERROR.NUM;
  }

  // Copied at once: the module reuses its storage at the next call.
  _text(entry, pointer) {
    pointer >>>= 0;
    let problem;
    if (pointer === 0) {
      problem = 'a null text';
    } else {
      const mem = this._.host.mem();
      // A short text of ASCII only, as most results are: read in place.
      let ascii = '';
      for (let i = pointer, end = Math.min(mem.length, pointer + 64); i < end; i++) {
        const b = mem[i];
        if (b === 0) return ascii;
        if (b >= 0x80) break;
        ascii += String.fromCharCode(b);
      }
      const bytes = readText(mem, pointer, MAX_TEXT_LENGTH);
      if (bytes === null) {
        problem = `a text that cannot be read or is longer than ${MAX_TEXT_LENGTH} bytes`;
      } else {
        try {
          return strictDecoder.decode(bytes);
        } catch {
          problem = 'a text that is not UTF-8';
        }
      }
    }
    return new ErrorResult('#VALUE!', `${entry.name} returned ${problem}`);
  }

  // Why the call gave `error`, as far as it can be told (the C interface's words).
  _explain(error, entry, args) {
    if (error instanceof ErrorResult) return error.reason;
    for (let i = 0; i < args.length; i++)
      if (args[i] instanceof ErrorValue && args[i].name === error.name)
        return `argument ${i + 1} is the error value ${error.name}`;
    switch (error.name) {
      case 'ERR': return '';
      case '#VALUE!':
        return `${entry.name}: an argument is not of its declared type (a text that is no number, a range of ` +
          'more than one cell where one value is wanted, a value where a range is wanted)';
      case '#NUM!':
        return `${entry.name}: an int argument outside -32768..32767, or a result that is not a finite number`;
      case '#REF!': return `${entry.name}: a range of more than 65535 rows or columns`;
      default: return `${entry.name}: ${error.name}`;
    }
  }

  // The function element by element: arrays (or typed arrays) give one
  // element each, all of one length; other arguments are the same for
  // every element. Numbers in a Float64Array with NaN where an element's
  // result is an error; texts in an array with null there.
  _map(entry, args) {
    const state = this._;
    if (state.disposed) throw new ModuleError(`module '${this.name}' is disposed; ${entry.name} cannot be called`);
    const anyCount = entry.args.length === 1 && entry.args[0] === 'OAHandle';
    if (!anyCount && args.length !== entry.args.length)
      throw new TypeError(`${entry.name}() takes ${entry.args.length} arguments (${args.length} given)`);
    const columns = [];
    let length = -1;
    args.forEach((a, i) => {
      if (Array.isArray(a) || isTypedArray(a)) {
        if (length >= 0 && a.length !== length)
          throw new RangeError(`${entry.name}.map: arrays of ${length} and ${a.length} elements`);
        length = a.length;
        columns.push(i);
      }
    });
    if (length < 0) length = 1;
    const numeric = entry.result === 'double';
    const out = numeric ? new Float64Array(length) : new Array(length);
    // Numbers only, into a function of doubles and ints: each element is
    // one call of the module, with an int cut toward zero and checked as a
    // single call does.
    const plain = numeric && !anyCount && entry.args.every((t) => t === 'double' || t === 'int') &&
      args.every((a) => typeof a === 'number' || a instanceof Float64Array || (Array.isArray(a) && a.every((x) => typeof x === 'number')));
    if (plain) {
      const fn = entry.fn;
      const n = args.length;
      const isColumn = args.map((a) => typeof a !== 'number');
      const isInt = entry.args.map((t) => t === 'int');
      const slots = new Array(n);
      for (let i = 0; i < length; i++) {
        let fits = true;
        for (let k = 0; k < n; k++) {
          let v = isColumn[k] ? args[k][i] : args[k];
          if (isInt[k]) {
            v = Math.trunc(v);
            if (!(v >= -32768 && v <= 32767)) fits = false;
          }
          slots[k] = v;
        }
        if (!fits) {
          out[i] = NaN;
          continue;
        }
        const r = n === 1 ? fn(slots[0]) : n === 2 ? fn(slots[0], slots[1]) : fn(...slots);
        out[i] = r - r === 0 ? r : NaN;
      }
      return out;
    }
    const element = args.slice();
    for (let i = 0; i < length; i++) {
      for (const c of columns) element[c] = args[c][i];
      let r;
      try {
        r = this._call(entry, element);
      } catch (e) {
        if (!(e instanceof ZanbokError)) throw e;
        r = numeric ? NaN : null;
      }
      out[i] = numeric && typeof r !== 'number' ? NaN : r;
    }
    return out;
  }
}

/** An error value as a call's result, with why where the host can tell. */
export class ErrorResult extends ErrorValue {
  constructor(name, reason = '') {
    super(name);
    this.reason = reason;
    Object.freeze(this);
  }
}

// The bytes from `pointer` to the NUL after at most `limit` bytes, or null
// when no NUL lies within them or within the memory.
function readText(mem, pointer, limit) {
  if (pointer >= mem.length) return null;
  const end = Math.min(mem.length, pointer + limit + 1);
  const nul = mem.subarray(pointer, end).indexOf(0);
  return nul < 0 ? null : mem.slice(pointer, pointer + nul);
}

// Whether the help table describes this directory: the same functions with
// the same prototypes.
function helpFits(entries) {
  if (entries.length !== helpTable.length) return false;
  return entries.every((e) => helpTable.some((h) => h.name === e.name && h.prototype === e.prototype));
}

export { helpTable as help };
export default { load, ErrorValue, ZanbokError, ModuleError, cells, isErrorText, help: helpTable };
