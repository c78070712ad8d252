// The results sweep of windows/results/results.h through a loaded module's
// directory: every function over one fixed sweep of arguments, one line per
// call with doubles written as their bits, line for line the same text as
// zanbok_results prints for ZANBOK.so and QPW.EXE for ZANBOK.DLL, so that it
// compares with windows/results/expected.txt. Runs in Node and in a browser.

const MASK = (1n << 64n) - 1n;
const f64 = new Float64Array(1);
const u64 = new BigUint64Array(f64.buffer);
const hex = (x) => { f64[0] = x; return u64[0].toString(16).padStart(16, '0'); };
const fromBits = (b) => { u64[0] = b & MASK; return f64[0]; };

class Lcg {
  constructor(state) { this.state = BigInt(state); }
  next() {
    this.state = (this.state * 6364136223846793005n + 1442695040888963407n) & MASK;
    return this.state >> 11n;
  }
}

const encoder = new TextEncoder();

// A result text in full when short, else its length and its FNV-1a digest.
function text(t) {
  if (t === null) return '(null)';
  const bytes = encoder.encode(t);
  if (bytes.length <= 40) return `${bytes.length} "${t}"`;
  let h = 14695981039346656037n;
  for (const b of bytes) h = ((h ^ BigInt(b)) * 1099511628211n) & MASK;
  return `${bytes.length} fnv ${h.toString(16).padStart(16, '0')}`;
}

function numbers() {
  const v = [0, -0, 1, -1, 0.5, -0.5, 1.15, -1.15, 0.29, 8.2, 2.54, 0.3048, 0.62137,
    32, 100, 212, -40, 37, 98.6, -18, 3.785, 2.205, 0.454, 0.264,
    -2, -3, -7, -100, -1e15, -4503599627370497, 4503599627370497,
    9007199254740993, -9007199254740992, 1e300, -1e300, Number.MAX_VALUE, -Number.MAX_VALUE, 2.2250738585072014e-308,
    -2.2250738585072014e-308, 5e-324, -5e-324, -0.00001, 0.99999999, -0.99999999, Infinity, -Infinity,
    fromBits(0x7FF8000000000000n), fromBits(0xFFF8000000000000n)];
  const g = new Lcg(20261222);
  const places = [1, 10, 100, 1000, 10000, 100000, 1000000];
  for (let i = 0; i < 40; i++) {
    const d = Number(g.next() % 2000001n) - 1000000;
    v.push(d / places[Number(g.next() % 7n)]);
  }
  for (let i = 0; i < 40; i++) {
    const d = fromBits((g.next() << 11n) ^ g.next());
    if (d - d === 0) v.push(d);
  }
  return v;
}

/** The sweep's lines for `z`, a loaded module. */
export function sweep(z) {
  const { host, entries } = z._;
  const fn = (name) => entries.get(name).fn;
  const textOf = (name, pointer) => { const t = z._text(entries.get(name), pointer); return typeof t === 'string' ? t : null; };
  const call = (body) => { host.begin(); try { return body(); } finally { host.end(); } };
  const out = [`directory ${entries.size}`];
  const xs = numbers();
  for (const n of ['AUTHOR', 'LIST']) out.push(`${n}() ${text(textOf(n, fn(n)()))}`);
  for (const x of xs)
    for (const prec of [-1, 0, 1, 2, 4, 9, 17, 23, 308, 309])
      out.push(`TRUNCATE(${hex(x)},${prec}) ${hex(fn('TRUNCATE')(x, prec))}`);
  for (const n of ['C2F', 'F2C', 'C2I', 'I2C', 'M2K', 'K2M', 'F2M', 'M2F', 'K2P', 'P2K', 'L2G', 'G2L'])
    for (const x of xs) out.push(`${n}(${hex(x)}) ${hex(fn(n)(x))}`);
  for (let n = 0; n <= 6; n++)
    for (let from = 0; from + n <= xs.length; from += 13) {
      const cells = xs.slice(from, from + n);
      for (const order of [0, 1, 2]) {
        const range = order === 1 ? { rows: 1, cols: n, cell: (r, c) => cells[c] } : { rows: n, cols: 1, cell: (r) => cells[r] };
        const m = call(() => fn('MEDIAN')(host.range(range), order));
        out.push(`MEDIAN(${n} from ${from},${order}) ${hex(m) === '7ff8000051505745' ? 'ERR' : hex(m)}`);
      }
    }
  const values = [-32768, -32767, -256, -1, 0, 1, 7, 35, 36, 255, 1000, 32767];
  const g = new Lcg(36);
  for (let i = 0; i < 20; i++) values.push((Number(g.next() & 0xFFFFn) << 16) >> 16);
  for (const v of values)
    for (const r of [-1, 0, 1, 2, 3, 7, 8, 10, 16, 35, 36, 37])
      out.push(`RADIX(${v},${r}) ${text(textOf('RADIX', fn('RADIX')(v, r)))}`);
  for (const t of ['', 'a', 'Hello', 'x'.repeat(13), 'y'.repeat(300)]) {
    const shown = t.length <= 5 ? `"${t}"` : `${t.length}ch`;
    const bytes = encoder.encode(t);
    for (const cols of [0, 1, 2, 3, 2341, 2400]) {
      const p = call(() => fn('CENTER')(host.args([{ type: 1, bytes }, { type: 2, range: { rows: 1, cols, cell: () => null } }])));
      out.push(`CENTER(${shown},cols ${cols}) ${text(textOf('CENTER', p))}`);
    }
    for (const w of [-0, 0, 9.7, -9.7, 20, 32767, 32768, 70000, -5, 1e300, Infinity, -Infinity, fromBits(0x7FF8000000000000n)]) {
      const p = call(() => fn('CENTER')(host.args([{ type: 1, bytes }, { type: 2, range: { rows: 1, cols: 1, cell: () => 1 } }, { type: 0, number: w }])));
      out.push(`CENTER(${shown},width ${hex(w)}) ${text(textOf('CENTER', p))}`);
    }
  }
  return out;
}

/** The lines of `got` that differ from `expected` (the text of expected.txt). */
export function differences(got, expected) {
  const want = expected.replace(/\r/g, '').split('\n');
  if (want.at(-1) === '') want.pop();
  const faults = [];
  for (let i = 0; i < Math.max(got.length, want.length); i++)
    if (got[i] !== want[i]) faults.push(`line ${i + 1}: got ${got[i]}, want ${want[i]}`);
  return faults;
}
