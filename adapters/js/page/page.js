// The page: a small sheet computed by HyperFormula with ZANBOK's functions
// (the zanbok package's HyperFormula plugin), and the function list with
// the help of the add-in layer's table. HyperFormula comes from its browser
// bundle (the global HyperFormula), the package from ./zanbok/.
import zanbok from './zanbok/zanbok.js';
import { HOST_ERROR_MESSAGE, registerZanbok } from './zanbok/hyperformula.js';

const ROWS = 14;
const COLS = 6;
const START = [
  ['Value', 'Function', 'Result'],
  [1.15, 'TRUNCATE', '=TRUNCATE(A2,2)'],
  [37, 'C2F', '=C2F(A3)'],
  [98.6, 'F2C', '=F2C(A4)'],
  [100, 'M2K', '=M2K(A5)'],
  [3, 'ORDEREDMEDIAN', '=ORDEREDMEDIAN(A2:A6,0)'],
  [-1, 'RADIX', '=RADIX(A7,16)'],
  [255, 'RADIX', '=RADIX(A8,2)'],
  ['Hi', 'CENTER', '=CENTER(A9&"",A1)'],
  [null, 'AUTHOR', '=AUTHOR()'],
];

const status = document.getElementById('status');
const columnName = (c) => String.fromCharCode(65 + c);

try {
  const z = await zanbok.load();
  registerZanbok(HyperFormula, z);
  const hf = HyperFormula.buildFromArray(START, { licenseKey: 'gpl-v3', smartRounding: false });
  const grid = buildGrid(hf);
  listFunctions(z);
  grid.refresh();
  const loaded = performance.now();
  document.body.dataset.loadMs = loaded.toFixed(1);
  document.body.dataset.ready = 'yes';
  status.textContent = `${Object.keys(z.functions).length} functions of ZANBOK.wasm; ready ${Math.round(loaded)} ms after the page was requested.`;
} catch (e) {
  status.textContent = `ZANBOK could not be loaded: ${e.message}`;
  document.body.dataset.ready = 'failed';
  throw e;
}

// What a cell shows: numbers with every digit they need, ERR for the
// module's own error value, other errors by their names.
function shown(value) {
  if (value === null || value === undefined) return { kind: 'empty', text: '' };
  if (typeof value === 'number') return { kind: 'number', text: String(value === 0 ? 0 : value) };
  if (typeof value === 'boolean') return { kind: 'logical', text: value ? 'TRUE' : 'FALSE' };
  if (typeof value === 'string') return { kind: 'text', text: value };
  const err = value.type === 'ERROR' && value.message === HOST_ERROR_MESSAGE ? 'ERR' : value.value;
  return { kind: 'error', text: err, title: value.message };
}

function buildGrid(hf) {
  const table = document.getElementById('grid');
  const formula = document.getElementById('formula');
  const address = document.getElementById('address');
  const inputs = [];
  let selected = { row: 0, col: 0 };

  const head = table.createTHead().insertRow();
  head.appendChild(document.createElement('th'));
  for (let c = 0; c < COLS; c++) {
    const th = document.createElement('th');
    th.textContent = columnName(c);
    head.appendChild(th);
  }
  const body = table.createTBody();
  for (let r = 0; r < ROWS; r++) {
    const tr = body.insertRow();
    const th = document.createElement('th');
    th.className = 'row';
    th.textContent = String(r + 1);
    tr.appendChild(th);
    inputs.push([]);
    for (let c = 0; c < COLS; c++) {
      const td = tr.insertCell();
      td.dataset.cell = `${columnName(c)}${r + 1}`;
      const input = document.createElement('input');
      input.setAttribute('aria-label', td.dataset.cell);
      input.spellcheck = false;
      td.appendChild(input);
      inputs[r].push(input);
      input.addEventListener('focus', () => {
        selected = { row: r, col: c };
        address.textContent = td.dataset.cell;
        input.value = contents(r, c);
        formula.value = input.value;
        input.select();
      });
      input.addEventListener('input', () => { formula.value = input.value; });
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' || e.key === 'Tab') {
          e.preventDefault();
          commit(r, c, input.value);
          const next = e.key === 'Enter' ? [Math.min(r + 1, ROWS - 1), c] : [r, Math.min(c + 1, COLS - 1)];
          inputs[next[0]][next[1]].focus();
        } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
          e.preventDefault();
          if (input.value !== contents(r, c)) commit(r, c, input.value);
          const next = e.key === 'ArrowUp' ? Math.max(r - 1, 0) : Math.min(r + 1, ROWS - 1);
          inputs[next][c].focus();
        } else if (e.key === 'Escape') {
          input.value = contents(r, c);
          input.select();
        }
      });
      input.addEventListener('blur', () => {
        if (input.value !== contents(r, c)) commit(r, c, input.value);
        else show(r, c);
      });
    }
  }
  formula.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    commit(selected.row, selected.col, formula.value);
    inputs[selected.row][selected.col].focus();
  });

  function contents(row, col) {
    const raw = hf.getCellSerialized({ sheet: 0, row, col });
    return raw === null || raw === undefined ? '' : String(raw);
  }

  function commit(row, col, text) {
    hf.setCellContents({ sheet: 0, row, col }, [[text === '' ? null : text]]);
    refresh();
  }

  function show(row, col) {
    const input = inputs[row][col];
    const td = input.parentElement;
    const s = shown(hf.getCellValue({ sheet: 0, row, col }));
    td.dataset.kind = s.kind;
    td.dataset.value = s.text;
    if (hf.doesCellHaveFormula({ sheet: 0, row, col })) td.dataset.formula = '';
    else delete td.dataset.formula;
    input.title = s.title ?? '';
    if (document.activeElement !== input) {
      input.value = s.text;
      input.scrollLeft = 0;
    }
  }

  function refresh() {
    for (let r = 0; r < ROWS; r++) for (let c = 0; c < COLS; c++) show(r, c);
  }

  return { refresh };
}

function listFunctions(z) {
  const list = document.getElementById('functions');
  for (const f of Object.values(z.functions)) {
    const help = f.help;
    const dt = document.createElement('dt');
    dt.textContent = help ? help.callForm.replace(f.name, f.spreadsheetName) : f.prototype;
    dt.id = `help-${f.spreadsheetName}`;
    const dd = document.createElement('dd');
    if (help) {
      const p = document.createElement('div');
      p.textContent = `${help.description}.`;
      dd.appendChild(p);
      const args = document.createElement('ul');
      args.className = 'args';
      for (const a of help.args) {
        const li = document.createElement('li');
        li.textContent = `${a.name}: ${a.type}. ${a.description}.`;
        args.appendChild(li);
      }
      if (help.args.length) dd.appendChild(args);
      const returns = document.createElement('div');
      returns.textContent = `Returns ${help.returns}.`;
      dd.appendChild(returns);
      const example = document.createElement('div');
      example.className = 'example';
      const cells = help.exampleCells ? ` (A1, A2, … holding ${help.exampleCells})` : '';
      example.textContent = `=${help.example.replace(f.name, f.spreadsheetName)} gives ${help.exampleResult}${cells}.`;
      dd.appendChild(example);
    }
    list.append(dt, dd);
  }
}
