// What the Node tests share: the built package, zanbok calc, the case tables.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { parseCsv } from './sheets.mjs';

export const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run the tests through ctest)`);
  return value;
};

export const PACKAGE = env('ZANBOK_PACKAGE');
export const SOURCE = env('ZANBOK_SOURCE_DIR');
export const COMMAND = env('ZANBOK_COMMAND');

export const importPackage = (file = 'zanbok.js') => import(pathToFileURL(join(PACKAGE, file)).href);
export const importDev = (path) => import(pathToFileURL(join(env('ZANBOK_NODE_MODULES'), path)).href);

/** A fresh folder of the build's test output. */
export function scratch(name) {
  const base = env('ZANBOK_TEST_DIR');
  mkdirSync(base, { recursive: true });
  return mkdtempSync(join(base, `${name}-`));
}

/**
 * A user's project as the built package and HyperFormula installed would
 * leave it: a fresh folder whose node_modules holds both, ES modules.
 */
export function userProject(name) {
  const dir = scratch(name);
  mkdirSync(join(dir, 'node_modules'));
  symlinkSync(PACKAGE, join(dir, 'node_modules', 'zanbok'));
  for (const name of ['hyperformula', 'chevrotain', 'regexp-to-ast', 'tiny-emitter'])
    symlinkSync(join(env('ZANBOK_NODE_MODULES'), name), join(dir, 'node_modules', name));
  writeFileSync(join(dir, 'package.json'), '{"type": "module", "private": true}');
  return dir;
}

/** zanbok calc's CSV output for a sheet given as CSV text, as rows. */
export function calc(csv, dir = scratch('calc')) {
  const path = join(dir, 'sheet.csv');
  writeFileSync(path, csv);
  return parseCsv(execFileSync(COMMAND, ['calc', '--format', 'csv', path], { encoding: 'utf8' }));
}

export const cases = () => JSON.parse(execFileSync(env('ZANBOK_CASES'), { encoding: 'utf8', maxBuffer: 1 << 26 }));

export const readSource = (path) => readFileSync(join(SOURCE, path), 'utf8');

export const bits = (x) => new BigUint64Array(new Float64Array([x]).buffer)[0];
