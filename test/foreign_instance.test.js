'use strict';
// initializeBindings takes any object with the pointer-addon layout, not
// only pelmor's: here one from a separate addon whose class does not derive
// from PelmorInstance (the sanitizer build checks every call through it).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runChild } = require('./support/child');
const t = require('./support/ffi');

const foreignPath = path.join(t.buildDir, 'vantrel_foreign_instance.node');
const addonPath = path.join(t.buildDir, 'vantrel.node');

test('a pointer instance of another make converts every Buffer and address', async () => {
  const result = await runChild(`
    const assert = require('node:assert/strict');
    const { sortWith } = require('./test/support/qsort');
    const foreign = require(${JSON.stringify(foreignPath)});
    const addon = require(${JSON.stringify(addonPath)});
    const b = addon.initializeBindings(foreign.wrap(t.pelmor.instance));
    const setUp = foreign.calls();
    assert.ok(setUp > 0, 'the constants were wrapped through it');
    assert.deepEqual(sortWith(b, [4, -1, 7, 0, 3]), [-1, 0, 3, 4, 7]);
    const afterSort = foreign.calls();
    assert.ok(afterSort > setUp, 'the calls and the closure went through it');
    sortWith(b, [2, 1], { async: true }).then((sorted) => {
      assert.deepEqual(sorted, [1, 2]);
      assert.ok(foreign.calls() > afterSort);
    });
  `, { timeoutMs: 60000 });
  assert.equal(result.timedOut, false);
  assert.equal(result.signal, null, result.stderr);
  assert.equal(result.status, 0, result.stderr);
});
