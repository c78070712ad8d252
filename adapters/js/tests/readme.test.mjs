// The JavaScript examples of the README's web part and of docs/web.md, run as
// written: each line `expression; // value` checks that the expression gives
// that value. 'zanbok' and 'hyperformula' resolve as in a user's project.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { readSource, userProject } from './support.mjs';

const blocks = (text) => [...text.matchAll(/```js\n(.*?)```/gs)].map((m) => m[1]);

// A block with its `// value` comments turned into checks.
function checked(code) {
  const lines = code.split('\n').map((line) => {
    const m = /^(\S.*?);\s+\/\/ (.+)$/.exec(line);
    if (!m) return line;
    const want = m[2].replace(/\s+\([^)]*\)$/, '');
    const typed = /^Float64Array (\[.*\])$/.exec(want);
    return typed ? `check(Array.from(${m[1]}), ${typed[1]}, ${JSON.stringify(line)});`
      : `check(${m[1]}, ${want}, ${JSON.stringify(line)});`;
  });
  const checks = lines.filter((l) => l.startsWith('check(')).length;
  return { checks, source: `import { deepStrictEqual as check } from 'node:assert';\n${lines.join('\n')}\nconsole.log('ran');\n` };
}

function run(name, code) {
  const dir = userProject('readme');
  const { checks, source } = checked(code);
  writeFileSync(join(dir, `${name}.mjs`), source);
  const out = execFileSync(process.execPath, [`${name}.mjs`], { cwd: dir, encoding: 'utf8' });
  assert.equal(out.trim(), 'ran');
  return checks;
}

test("the README's web examples run as shown", () => {
  const readme = readSource('README.md');
  const part = readme.slice(readme.indexOf('**The web**'), readme.indexOf('\n## ', readme.indexOf('**The web**')));
  const code = blocks(part);
  assert.equal(code.length, 2);
  assert.ok(run('readme', code.join('\n')) >= 3);
});

test('the examples of docs/web.md run as shown', () => {
  const code = blocks(readSource('docs/web.md'));
  assert.equal(code.length, 2);
  let checks = 0;
  code.forEach((block, i) => { checks += run(`web-${i}`, block); });
  assert.ok(checks >= 12);
});
