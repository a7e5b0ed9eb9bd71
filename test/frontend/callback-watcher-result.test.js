'use strict';
// A callback called from another thread answers that thread with what its
// own function returned, also when a microtask or tick it queued calls the
// same callback again on the loop thread before the hand-over completes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');

const c = declare('int32_t fixture_cb_call_no_args(int32_t (*fn)(void));');
const lib = c.open(fixturePath());

for (const [name, defer] of [['a microtask', queueMicrotask], ['a tick', process.nextTick]]) {
  test(`a pool thread's callback call gets its own answer when ${name} calls the callback again`, async () => {
    let calls = 0;
    const nested = [];
    const callback = c.callback('int32_t (*)(void)', () => {
      calls += 1;
      if (calls === 1) defer(() => nested.push(lib.fixture_cb_call_no_args(callback)));
      return 100 + calls;
    });
    assert.equal(await lib.fixture_cb_call_no_args.async(callback), 101);
    assert.deepEqual(nested, [102]);
  });
}
