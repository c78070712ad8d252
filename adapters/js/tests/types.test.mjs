// The package's TypeScript types: a program that uses the package as the
// docs show it compiles under `tsc --strict`, and uses that the types forbid
// are refused, both as a user's project sees the installed package.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { env, userProject } from './support.mjs';

const USAGE = `
import zanbok, { ErrorValue, ZanbokError, cells, isErrorText, type Zanbok } from 'zanbok';
import * as HF from 'hyperformula';
import { registerZanbok, HOST_ERROR_MESSAGE } from 'zanbok/hyperformula';

const z: Zanbok = await zanbok.load();
const a: number = z.TRUNCATE(1.15, 2);
const b: string = z.RADIX(-1, 16);
const c: number = z.MEDIAN([[1], [2], [3]], 0);
const d: string = z.CENTER('Hi', [['', '', '']], 20);
const e: Float64Array = z.C2F.map(new Float64Array([0, 37]));
const f: (string | null)[] = z.RADIX.map([255, -1], 16);
const g: number = z.MEDIAN(cells(3, 1, (row) => row), 0);
const h = z.evaluate('C2F', [new ErrorValue('#DIV/0!')]);
try { z.C2F('x'); } catch (err) { if (err instanceof ZanbokError) { const why: string = err.reason; void why; } }
const { help } = registerZanbok(HF.HyperFormula, z, HF);
const name: string = help.ORDEREDMEDIAN.name + HOST_ERROR_MESSAGE + (z.TRUNCATE.help?.callForm ?? '');
const told: boolean = isErrorText(z.RADIX(5, 37), z.RADIX);
void [a, b, c, d, e, f, g, h, name, told, z.dispose()];
`;

const REFUSED = [
  "z.C2F({});",
  "z.C2F(() => 1);",
  "new ErrorValue('#OOPS');",
  "const n: number = z.RADIX(1, 2);",
  "zanbok.load({ kernel: { refuseHeap: 'yes' } });",
];

function project(files) {
  const dir = userProject('types');
  writeFileSync(join(dir, 'tsconfig.json'), JSON.stringify({
    compilerOptions: { strict: true, noEmit: true, module: 'nodenext', moduleResolution: 'nodenext', target: 'es2022', lib: ['es2022', 'dom'], skipLibCheck: false, preserveSymlinks: true },
    include: Object.keys(files),
  }));
  for (const [file, text] of Object.entries(files)) writeFileSync(join(dir, file), text);
  return dir;
}

const tsc = (dir) => {
  try {
    execFileSync(process.execPath, [join(env('ZANBOK_NODE_MODULES'), 'typescript', 'bin', 'tsc'), '-p', dir], { encoding: 'utf8' });
    return '';
  } catch (e) {
    return e.stdout || String(e);
  }
};

test('a program that uses the package as documented type-checks', () => {
  assert.equal(tsc(project({ 'use.ts': USAGE })), '');
});

test('uses that the types forbid are refused', () => {
  const header = "import zanbok, { ErrorValue } from 'zanbok';\nconst z = await zanbok.load();\n";
  const files = Object.fromEntries(REFUSED.map((line, i) => [`refused${i}.ts`, `${header}${line}\nexport {};\n`]));
  const out = tsc(project(files));
  for (let i = 0; i < REFUSED.length; i++) assert.match(out, new RegExp(`refused${i}\\.ts\\(3,`), REFUSED[i]);
});
