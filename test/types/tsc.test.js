'use strict';
// The type declarations check against their own test program, in two
// set-ups without @types/node: a lib list with the disposable lib, and one
// with only ES2022 (index.d.ts must bring what Symbol.dispose needs).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

for (const config of ['tsconfig.json', 'tsconfig.bare.json']) {
  test(`index.d.ts: the type test compiles with tsc (${config})`, () => {
    const tsc = require.resolve('typescript/bin/tsc');
    const run = spawnSync(process.execPath, [tsc, '-p', path.join(__dirname, config)], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stdout + run.stderr);
  });
}
