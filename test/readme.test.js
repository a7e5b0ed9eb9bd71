'use strict';
// The README examples that the install checks run, run here against this
// build: each prints what its comments promise.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { runChild } = require('./support/child');
const { readmeExample } = require('../.ci/lib/readme-example');

const readme = fs.readFileSync(path.join(__dirname, '..', 'README.md'), 'utf8');

test('the README has the raw install-check example', () => {
  assert.ok(readmeExample(readme, '<!-- install-check-raw -->'));
});

for (const marker of ['<!-- install-check-raw -->', '<!-- install-check -->']) {
  const example = readmeExample(readme, marker);
  test(`the README example after ${marker} prints its promised results`,
    { skip: example ? false : 'the README has no such example yet' }, async () => {
      const result = await runChild(`{\n${example.code}}`, { timeoutMs: 60000 });
      assert.equal(result.status, 0, result.stderr);
      assert.deepEqual(result.stdout.trim().split(/\r?\n/), example.results);
    });
}
