// The shared case tables (tests/support/function_cases.h, written as JSON by
// zanbok_js_cases) called through a loaded module's directory with the host
// operations of the JavaScript host, bit for bit. Runs in Node and in a
// browser alike: it imports nothing.

const bitsOf = (x) => {
  const f = new Float64Array([x]);
  return new BigUint64Array(f.buffer)[0].toString(16).padStart(16, '0');
};
const fromBits = (hex) => new Float64Array(new BigUint64Array([BigInt(`0x${hex}`)]).buffer)[0];
const isNaNBits = (hex) => Number.isNaN(fromBits(hex));

// A cell of a case's range as the host holds one.
function cellOf(cell, ErrorValue) {
  switch (cell.kind) {
    case 'number': return fromBits(cell.number);
    case 'error': return new ErrorValue('#VALUE!');
    case 'text': return 'text';
    default: return null;
  }
}

function rangeOf(range, ErrorValue) {
  const cells = range.cells.map((c) => cellOf(c, ErrorValue));
  return { rows: range.rows, cols: range.cols, cell: (r, c) => cells[r * range.cols + c] };
}

const encoder = new TextEncoder();

function optArgs(args, ErrorValue) {
  return args.map((a) => (a.type === 'number' ? { type: 0, number: fromBits(a.number) }
    : a.type === 'text' ? { type: 1, bytes: encoder.encode(a.text) }
      : { type: 2, range: rangeOf(a.range, ErrorValue) }));
}

/** Every case of `cases` through `z`; gives one line per case that differs. */
export function checkCases(z, cases, ErrorValue) {
  const { host, entries } = z._;
  const fn = (name) => entries.get(name).fn;
  const faults = [];
  const check = (what, got, want) => { if (got !== want) faults.push(`${what}: got ${got}, want ${want}`); };
  const call = (body) => {
    host.begin();
    try { return body(); } finally { host.end(); }
  };

  check('directory', [...entries.values()].map((e) => e.prototype).join('|'), cases.prototypes.join('|'));
  for (const c of cases.truncate) {
    const r = fn('TRUNCATE')(fromBits(c.number), c.prec);
    if (isNaNBits(c.expected)) check(`TRUNCATE(${c.number},${c.prec})`, Number.isNaN(r), true);
    else check(`TRUNCATE(${c.number},${c.prec})`, bitsOf(r), c.expected);
  }
  for (const c of cases.conversions)
    check(`${c.name}(${c.argument})`, bitsOf(fn(c.name)(fromBits(c.argument))), c.expected);
  for (const c of cases.conversionsOfZero)
    check(`${c.name}(-0)`, bitsOf(fn(c.name)(-0)), c.expected);
  for (const c of cases.radix)
    check(`RADIX(${c.value},${c.radix})`, z._text(entries.get('RADIX'), fn('RADIX')(c.value, c.radix)), c.expected);

  z.recordHostCalls(true);
  try {
    for (const c of cases.median) {
      let handle;
      const r = call(() => {
        handle = host.range(rangeOf(c.range, ErrorValue));
        return fn('MEDIAN')(handle, c.order);
      });
      check(`MEDIAN ${c.what}`, bitsOf(r), c.expected);
      const want = c.calls.map((e) => `${e.op}(${e.args.map((a, i) => (i === 0 ? handle : a)).join(',')})`);
      const got = z.hostCalls().map((e) => `${e.op}(${e.args.join(',')})`);
      check(`MEDIAN ${c.what} host calls`, got.join(' '), want.join(' '));
    }
    for (const c of cases.center) {
      const pointer = call(() => fn('CENTER')(host.args(optArgs(c.args, ErrorValue))));
      check(`CENTER ${c.what}`, JSON.stringify(z._text(entries.get('CENTER'), pointer)), JSON.stringify(c.expected));
    }
    for (const c of cases.centerCalls) {
      call(() => fn('CENTER')(host.args(optArgs(c.args, ErrorValue))));
      const got = z.hostCalls().map((e) => `${e.op}(${e.args.slice(1).join(',')})`);
      check(`CENTER ${c.what} host calls`, got.join(' '), c.calls.join(' '));
    }
  } finally {
    z.recordHostCalls(false);
  }
  return faults;
}

/** How many calls checkCases makes. */
export function caseCount(cases) {
  return 1 + cases.truncate.length + cases.conversions.length + cases.conversionsOfZero.length +
    cases.radix.length + cases.median.length + cases.center.length + cases.centerCalls.length;
}
