// The tarball that `npm pack` made, installed offline into an empty folder
// and imported there by its name, as a user's project would.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { env, scratch } from './support.mjs';

test('the packed tarball installs offline into an empty folder and works from there', () => {
  const tarball = env('ZANBOK_TARBALL');
  const listing = execFileSync('tar', ['-tzf', tarball], { encoding: 'utf8' }).trim().split('\n').sort();
  assert.deepEqual(listing, ['package/LICENSE', 'package/README.md', 'package/ZANBOK.wasm', 'package/help.js',
    'package/hyperformula.d.ts', 'package/hyperformula.js', 'package/package.json', 'package/zanbok.d.ts',
    'package/zanbok.js']);
  const project = scratch('install');
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'user', version: '1.0.0', type: 'module', private: true }));
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', tarball], { cwd: project });
  assert.deepEqual(readdirSync(join(project, 'node_modules')).filter((n) => !n.startsWith('.')), ['zanbok']);
  writeFileSync(join(project, 'use.mjs'), `
import zanbok from 'zanbok';
import { registerZanbok } from 'zanbok/hyperformula';
const z = await zanbok.load();
console.log(JSON.stringify([z.TRUNCATE(1.15, 2), z.MEDIAN([[1], [2], [3]], 0), z.CENTER('Hi', [['', '', '']], 20),
  z.RADIX(-1, 16), typeof registerZanbok, z.dispose()]));
`);
  const out = execFileSync(process.execPath, ['use.mjs'], { cwd: project, encoding: 'utf8' });
  assert.deepEqual(JSON.parse(out), [1.1400000000000001, 2, '         Hi', 'ffff', 'function', 1]);
});
