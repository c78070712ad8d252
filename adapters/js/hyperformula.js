// The functions of a loaded module as a HyperFormula function plugin.
//
//   import { HyperFormula } from 'hyperformula';
//   import * as zanbok from 'zanbok';
//   import { registerZanbok } from 'zanbok/hyperformula';
//   registerZanbok(HyperFormula, await zanbok.load());
//
// Each function takes the name that spreadsheets give it (the help table's:
// MEDIAN is ORDEREDMEDIAN, since HyperFormula has a MEDIAN of its own). Its
// arguments are handed over as `zanbok calc` hands a formula's: a reference
// or range where the module takes a range (a RefHandle, every argument of
// an optional-argument list) goes whole, read cell by cell only where the
// module reads; a range where one value is wanted gives the cell in the
// formula's own row or column, else #VALUE!; every value converts by the
// rules of the zanbok package. The plugin needs nothing of HyperFormula but
// what it is given, so one copy serves any build of HyperFormula 3 (the npm
// package's modules, or its browser bundle's global).

import { ERROR_NAMES, ErrorValue, ZanbokError } from './zanbok.js';

// zanbok's error values and HyperFormula's error types, each way. ERR, the
// module's own error value, has no type in HyperFormula: it is an #ERROR!
// whose message begins "ERR". HyperFormula's types stand in the order of
// ERROR_NAMES, the add-in layer's.
const HYPERFORMULA_TYPES = ['ERROR', 'NAME', 'VALUE', 'REF', 'NUM', 'DIV_BY_ZERO', 'CYCLE', 'ERROR'];
const TO_HYPERFORMULA = Object.fromEntries(ERROR_NAMES.map((name, k) => [name, HYPERFORMULA_TYPES[k]]));
const FROM_HYPERFORMULA = Object.fromEntries(ERROR_NAMES.slice(1).map((name, k) => [HYPERFORMULA_TYPES[k + 1], name]));
export const HOST_ERROR_MESSAGE = 'ERR: the function returned the host error value';

/**
 * The plugin class of the functions of `z` (a loaded zanbok module) for the
 * HyperFormula given as `hf` (its module, or the browser bundle's global),
 * with its translations and each function's help under its formula name.
 */
export function zanbokPlugin(hf, z) {
  const { FunctionPlugin, FunctionArgumentType, CellError, ErrorType } = hf;
  if (typeof FunctionPlugin !== 'function')
    throw new TypeError("zanbokPlugin: give it HyperFormula's module (import * as HF from 'hyperformula') " +
                        "or its browser bundle's global HyperFormula, whose FunctionPlugin it extends");

  const toCell = (x) => {
    if (x instanceof ErrorValue) {
      const message = x.name === 'ERR' ? HOST_ERROR_MESSAGE : x.reason ?? x.name;
      return new CellError(ErrorType[TO_HYPERFORMULA[x.name]], message);
    }
    return x;
  };

  // A value of HyperFormula's as zanbok takes it: a CellError of a type that
  // zanbok has no name for stays itself, and the call gives it.
  const fromValue = (v) => {
    if (v === null || v === undefined || typeof v === 'symbol') return null; // EmptyValue
    if (typeof v === 'number' || typeof v === 'string' || typeof v === 'boolean') return v;
    if (v instanceof CellError) {
      if (v.type === ErrorType.ERROR && v.message === HOST_ERROR_MESSAGE) return new ErrorValue('ERR');
      const name = FROM_HYPERFORMULA[v.type];
      return name ? new ErrorValue(name) : v;
    }
    if (typeof v === 'object' && typeof v.val === 'number') return v.val; // a number with a format
    return new ErrorValue('#VALUE!');
  };

  class ZanbokFunctions extends FunctionPlugin {
    // A sheet range that reads each cell when the module asks for it.
    lazyRange(range) {
      const { sheet, row, col } = range.start;
      const rows = Number.isFinite(range.height()) ? range.height() : this.config.maxRows;
      const cols = Number.isFinite(range.width()) ? range.width() : this.config.maxColumns;
      return z.cells(rows, cols, (r, c) => {
        const v = this.dependencyGraph.getCellValue({ sheet, row: row + r, col: col + c });
        return fromValue(v?.constructor?.name === 'SimpleRangeValue' ? new CellError(ErrorType.VALUE) : v);
      });
    }

    // One argument where the module takes a range: a reference or a range of
    // the sheet as a range, any other expression as its value.
    rangeArgument(ast, state) {
      let node = ast;
      while (node.type === 'PARENTHESES') node = node.expression;
      if (node.type === 'CELL_REFERENCE') {
        const address = node.reference.toSimpleCellAddress(state.formulaAddress);
        return z.cells(1, 1, () => fromValue(this.dependencyGraph.getCellValue(address)));
      }
      const value = this.evaluateAst(ast, state);
      if (value instanceof hf.SimpleRangeValue) {
        if (value.range !== undefined && !value.isAdHoc()) return this.lazyRange(value.range);
        const data = value.data;
        return data.map((row) => row.map(fromValue));
      }
      return fromValue(value);
    }

    // One argument where one value is wanted: a range gives the cell in the
    // formula's own row (a column) or column (a row), as in zanbok calc.
    valueArgument(ast, state) {
      const value = this.evaluateAst(ast, state);
      if (!(value instanceof hf.SimpleRangeValue)) return fromValue(value);
      const range = value.range;
      if (range === undefined || value.isAdHoc() || range.sheet !== state.formulaAddress.sheet)
        return new ErrorValue('#VALUE!');
      if (range.width() === 1) {
        const offset = state.formulaAddress.row - range.start.row;
        if (offset >= 0 && offset < range.height())
          return fromValue(this.dependencyGraph.getCellValue({ ...range.start, row: range.start.row + offset }));
      } else if (range.height() === 1) {
        const offset = state.formulaAddress.col - range.start.col;
        if (offset >= 0 && offset < range.width())
          return fromValue(this.dependencyGraph.getCellValue({ ...range.start, col: range.start.col + offset }));
      }
      return new ErrorValue('#VALUE!');
    }

    evaluateZanbok(f, ast, state) {
      const asts = ast.args;
      if (!f.anyCount && asts.length !== f.argTypes.length)
        return new CellError(ErrorType.VALUE,
          `${f.name} takes ${f.argTypes.length} argument${f.argTypes.length === 1 ? '' : 's'}; ${asts.length} given`);
      const args = asts.map((a, i) => (f.anyCount || f.argTypes[i] === 'RefHandle'
        ? this.rangeArgument(a, state) : this.valueArgument(a, state)));
      const foreign = args.find((a) => a instanceof CellError);
      if (foreign) return foreign;
      return toCell(z.evaluate(f.name, args));
    }
  }

  const implementedFunctions = {};
  const translations = { enGB: {}, enUS: {} };
  const help = {};
  for (const f of Object.values(z.functions)) {
    const id = f.spreadsheetName;
    const method = `zanbok${f.name}`;
    ZanbokFunctions.prototype[method] = function (ast, state) { return this.evaluateZanbok(f, ast, state); };
    implementedFunctions[id] = f.anyCount
      ? { method, parameters: [{ argumentType: FunctionArgumentType.ANY }], repeatLastArgs: 1 }
      : { method, parameters: f.argTypes.map(() => ({ argumentType: FunctionArgumentType.ANY })) };
    translations.enGB[id] = id;
    translations.enUS[id] = id;
    help[id] = f.help ?? { name: f.name, prototype: f.prototype, args: f.args };
  }
  ZanbokFunctions.implementedFunctions = implementedFunctions;
  return { plugin: ZanbokFunctions, translations, help };
}

/** Registers the functions of `z` with `HyperFormula` (the class, which holds
 *  the registry); gives the plugin, its translations and its help. */
export function registerZanbok(HyperFormula, z, hf = HyperFormula) {
  const made = zanbokPlugin(hf.FunctionPlugin ? hf : HyperFormula, z);
  const taken = HyperFormula.getRegisteredFunctionNames('enGB')
    .filter((name) => Object.hasOwn(made.translations.enGB, name));
  if (taken.length > 0)
    throw new ZanbokError('#NAME?', `HyperFormula already has functions named ${taken.join(', ')}`);
  HyperFormula.registerFunctionPlugin(made.plugin, made.translations);
  return made;
}
