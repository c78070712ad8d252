// Types of the zanbok package (zanbok.js).

/** The error values, as `zanbok calc` shows them (the build writes their names here). */
export type ErrorName = string /* the add-in layer's error names */;
export declare const ERROR_NAMES: readonly ErrorName[];

/** An error value as an argument or a cell. */
export declare class ErrorValue {
  constructor(name: ErrorName);
  readonly name: ErrorName;
}

/** Thrown when a call's result is an error value. */
export declare class ZanbokError extends Error {
  constructor(error: ErrorName, reason?: string);
  /** The error value's name: "ERR", "#VALUE!", "#NUM!"... */
  readonly error: ErrorName;
  /** Why, where the host can tell; "" for the module's own ERR. */
  readonly reason: string;
}

/** An error value as a call's result, with why where the host can tell. */
export declare class ErrorResult extends ErrorValue {
  constructor(name: ErrorName, reason?: string);
  readonly reason: string;
}

/** Thrown when a module cannot be loaded, or is called after dispose(). */
export declare class ModuleError extends Error {}

/** A cell: a number, a logical, a text, an empty cell (null or undefined), an error value. */
export type Cell = number | boolean | string | null | undefined | ErrorValue;

/** A range read cell by cell as the module asks, made by cells(). */
export interface LazyRange {
  readonly rows: number;
  readonly cols: number;
  cell(row: number, col: number): Cell;
}

/** A range: an array of rows, a flat array or typed array (one column), or a LazyRange. */
export type Range = readonly (readonly Cell[])[] | readonly Cell[] | ArrayLike<number> | LazyRange;

/** An argument: one value, or a range. */
export type Argument = Cell | bigint | Range;

/** A range whose cells are read only as far as the module reads them. */
export declare function cells(rows: number, cols: number, read: (row: number, col: number) => Cell): LazyRange;

/** The module's fixed error texts, with the function that gives each and what it means. */
export declare const ERROR_TEXTS: readonly { readonly function: string; readonly text: string; readonly meaning: string }[];
/** Whether `value` is one of the module's fixed error texts ("Error!", "Wrong Args/Arg Order"...); with `fn`, one of that function's. */
export declare function isErrorText(value: unknown, fn?: string | ZanbokFunction): boolean;

/** A number in plain decimal notation, as a text argument is read: null otherwise. */
export declare function parseNumber(text: string): number | null;
/** The largest text an argument, a cell or a result may hold, in bytes of UTF-8. */
export declare const MAX_TEXT_LENGTH: number;

export interface ArgumentHelp {
  readonly name: string;
  readonly description: string;
  /** The type in words: "a number", "a whole number from -32768 to 32767", "a range"... */
  readonly type: string;
  /** How a spreadsheet passes it: one value, a range, or every further argument. */
  readonly passed: 'value' | 'range' | 'rest';
}

/** One function's help, from the add-in layer's help table. */
export interface FunctionHelp {
  readonly name: string;
  readonly prototype: string;
  /** Its name where a spreadsheet has a function of its own name: "ORDEREDMEDIAN". */
  readonly spreadsheetName: string;
  readonly description: string;
  /** "TRUNCATE(number, places)", "CENTER(text, range[, width])". */
  readonly callForm: string;
  readonly returns: string;
  readonly example: string;
  readonly exampleResult: string;
  /** The cells the example reads (A1, A2, ...), separated by commas; "" for none. */
  readonly exampleCells: string;
  /** For a conversion, what it computes before the cut to 4 places: "celsius * 1.8 + 32"; else "". */
  readonly formula: string;
  readonly args: readonly ArgumentHelp[];
}

/** The help table, one entry per function of ZANBOK's directory. */
export declare const help: readonly FunctionHelp[];

export type ArgType = 'double' | 'int' | 'RefHandle' | 'OAHandle';

/** One function of a module's directory. A call gives a number or a text,
 *  or throws ZanbokError for an error value and TypeError for a wrong count
 *  of arguments or a JavaScript value of another kind. */
export interface ZanbokFunction<R extends number | string = number | string> {
  (...args: Argument[]): R;
  readonly name: string;
  /** As the directory declares it: "PURE double TRUNCATE(double,int)". */
  readonly prototype: string;
  readonly returnsText: boolean;
  readonly argTypes: readonly ArgType[];
  /** Takes any number of arguments, handed over as one list (an OAHandle). */
  readonly anyCount: boolean;
  readonly description: string | null;
  readonly spreadsheetName: string;
  readonly args: readonly ArgumentHelp[];
  readonly help: FunctionHelp | null;
  /** Element by element: array arguments give one element each (all of one
   *  length), the others are the same every time. Numbers in a Float64Array
   *  with NaN for an error; texts in an array with null for an error. */
  map(...args: (Argument | ArrayLike<Cell>)[]): R extends number ? Float64Array : (string | null)[];
}

export interface KernelRecord {
  readonly localInitCalls: number;
  readonly localInit: { segment: number; start: number; end: number } | null;
  readonly heapRefused: boolean;
  readonly unlockSegmentCalls: number;
  readonly unlockSegment: number | null;
}

export interface HostCall {
  readonly op: string;
  readonly args: readonly number[];
}

/** A loaded module. */
export declare class Zanbok {
  readonly name: string;
  /** The module header's facts: NAME, DESCRIPTION, HEAPSIZE, EXPVER... */
  readonly header: Readonly<Record<string, string>>;
  readonly functions: Readonly<Record<string, ZanbokFunction>>;
  readonly kernel: KernelRecord;
  readonly disposed: boolean;
  find(name: string): ZanbokFunction | undefined;
  call(name: string, ...args: Argument[]): number | string;
  /** The same call, for a host that shows error values in cells: the result, or an ErrorResult. */
  evaluate(name: string, args: readonly Argument[]): number | string | ErrorResult;
  /** A range read cell by cell as the module asks, as cells() makes. */
  cells(rows: number, cols: number, read: (row: number, col: number) => Cell): LazyRange;
  /** Runs WEP once; calls after it throw ModuleError. Gives what WEP returned. */
  dispose(): number | undefined;
  recordHostCalls(on?: boolean): void;
  hostCalls(): HostCall[];

  readonly AUTHOR: ZanbokFunction<string>;
  readonly LIST: ZanbokFunction<string>;
  readonly TRUNCATE: ZanbokFunction<number>;
  readonly C2F: ZanbokFunction<number>;
  readonly F2C: ZanbokFunction<number>;
  readonly C2I: ZanbokFunction<number>;
  readonly I2C: ZanbokFunction<number>;
  readonly M2K: ZanbokFunction<number>;
  readonly K2M: ZanbokFunction<number>;
  readonly F2M: ZanbokFunction<number>;
  readonly M2F: ZanbokFunction<number>;
  readonly K2P: ZanbokFunction<number>;
  readonly P2K: ZanbokFunction<number>;
  readonly L2G: ZanbokFunction<number>;
  readonly G2L: ZanbokFunction<number>;
  readonly MEDIAN: ZanbokFunction<number>;
  readonly RADIX: ZanbokFunction<string>;
  readonly CENTER: ZanbokFunction<string>;
}

export interface LoadOptions {
  /** Another module: its bytes, a compiled module, a URL or a path. Default: ZANBOK.wasm beside zanbok.js. */
  module?: BufferSource | WebAssembly.Module | URL | string;
  /** The name messages give the module. */
  name?: string;
  /** The kernel services: refuseHeap makes LocalInit refuse, so the load entry fails. */
  kernel?: { refuseHeap?: boolean };
}

/** Loads the module; rejects with ModuleError when it cannot be loaded. */
export declare function load(options?: LoadOptions): Promise<Zanbok>;

declare const zanbok: {
  load: typeof load;
  ErrorValue: typeof ErrorValue;
  ZanbokError: typeof ZanbokError;
  ModuleError: typeof ModuleError;
  cells: typeof cells;
  isErrorText: typeof isErrorText;
  help: typeof help;
};
export default zanbok;
