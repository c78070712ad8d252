// Sheets of `zanbok calc` computed by HyperFormula with the plugin, and each
// formula cell compared with what `zanbok calc` wrote for it. Runs in Node
// and in a browser alike: it imports nothing.

/** RFC 4180 CSV: rows of fields. */
export function parseCsv(text) {
  const rows = [];
  let row = [], field = '', quoted = false, i = 0, any = false, fieldStarted = false;
  while (i < text.length) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') { field += '"'; i += 2; continue; }
      if (ch === '"') { quoted = false; i++; continue; }
      field += ch; i++; continue;
    }
    if (ch === '"' && field === '' && !fieldStarted) { quoted = true; any = true; fieldStarted = true; i++; continue; }
    if (ch === ',') { row.push(field); field = ''; any = true; fieldStarted = false; i++; continue; }
    if (ch === '\r' || ch === '\n') {
      row.push(field); rows.push(row); row = []; field = ''; any = false; fieldStarted = false;
      i += ch === '\r' && text[i + 1] === '\n' ? 2 : 1;
      continue;
    }
    field += ch; any = true; fieldStarted = true; i++;
  }
  if (any || field) { row.push(field); rows.push(row); }
  return rows;
}

/** A CSV field of zanbok calc's as a cell for HyperFormula: in formulas,
 *  each function under its spreadsheet name (`names`) and ',' between
 *  arguments (zanbok calc takes ';' too); HyperFormula reads a leading quote
 *  as a text marker too. */
export function cellForHyperFormula(field, names) {
  if (field === '') return null;
  if (!field.startsWith('=')) return field;
  // Outside "texts" only: the parts at even places of a split on quotes.
  return field.split('"').map((part, i) => (i % 2 ? part : part
    .replace(/\b([A-Za-z][A-Za-z0-9]*)\(/g, (m, name) => `${names[name.toUpperCase()] ?? name}(`)
    .replaceAll(';', ','))).join('"');
}

const bits = (x) => new BigUint64Array(new Float64Array([x]).buffer)[0];

/** What a cell of HyperFormula's shows, as zanbok calc writes it. */
export function shown(value, HOST_ERROR) {
  if (value === null || value === undefined) return { kind: 'empty' };
  if (typeof value === 'number') return { kind: 'number', value };
  if (typeof value === 'boolean') return { kind: 'text', value: value ? 'TRUE' : 'FALSE' };
  if (typeof value === 'string') return { kind: 'text', value };
  const names = { NAME: '#NAME?', VALUE: '#VALUE!', REF: '#REF!', NUM: '#NUM!', DIV_BY_ZERO: '#DIV/0!', CYCLE: '#CIRC!', ERROR: '#ERROR!' };
  if (value.type === 'ERROR' && String(value.message).startsWith(HOST_ERROR.slice(0, 4))) return { kind: 'error', value: 'ERR' };
  return { kind: 'error', value: names[value.type] ?? value.value };
}

/** Whether a formula is one call of a function of `names` and nothing else. */
export function isOneCall(field, names) {
  const m = /^=([A-Za-z][A-Za-z0-9]*)\((.*)\)$/s.exec(field);
  if (!m || !names.includes(m[1].toUpperCase())) return false;
  let depth = 0, quoted = false;
  for (const ch of m[2]) {
    if (ch === '"') quoted = !quoted;
    else if (!quoted && ch === '(') depth++;
    else if (!quoted && ch === ')' && --depth < 0) return false;
  }
  return depth === 0 && !quoted;
}

/** The formula cells of `sheet` (CSV rows; those that `only` takes, when
 *  given) whose HyperFormula values differ from `expected` (zanbok calc's CSV
 *  rows for the same sheet). */
export function compareSheet(sheet, values, expected, HOST_ERROR, only = () => true) {
  const faults = [];
  let formulas = 0;
  sheet.forEach((row, r) => row.forEach((field, c) => {
    if (!field.startsWith('=') || !only(field)) return;
    formulas++;
    const want = expected[r]?.[c] ?? '';
    const got = shown(values[r]?.[c], HOST_ERROR);
    const where = `${String.fromCharCode(65 + c)}${r + 1} ${field}`;
    if (got.kind === 'number') {
      const shownGot = got.value === 0 ? 0 : got.value; // the csv writes -0 as 0
      if (want === '' || bits(shownGot) !== bits(Number(want))) faults.push(`${where}: ${got.value} where zanbok calc gives ${want}`);
    } else if (got.kind === 'text') {
      const plain = want.startsWith("'") ? want.slice(1) : want;
      if (got.value !== plain) faults.push(`${where}: ${JSON.stringify(got.value)} where zanbok calc gives ${JSON.stringify(want)}`);
    } else if (got.kind === 'error') {
      if (got.value !== want) faults.push(`${where}: ${got.value} where zanbok calc gives ${want}`);
    } else if (want !== '') {
      faults.push(`${where}: empty where zanbok calc gives ${want}`);
    }
  }));
  return { faults, formulas };
}

/** HyperFormula options for these sheets: every digit of a number, and a
 *  spreadsheet's full height. */
export const HYPERFORMULA_OPTIONS = { licenseKey: 'gpl-v3', smartRounding: false, maxRows: 1048576 };
