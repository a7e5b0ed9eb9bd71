'use strict';
// A callback called from a native thread answers that thread, even when
// what its function queued (a microtask, a Promise reaction, a tick) calls
// the same callback again on the JavaScript thread, through native code,
// before the foreign call is finished with: both calls go through the
// closure's one argument storage. And what a foreign call's function queued
// has run before the next foreign call is served.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');

const c = declare(`
  typedef int32_t (*foreign_int_fn)(int32_t);
  int32_t foreign_calls_on_thread(foreign_int_fn fn, int32_t from, int32_t count, int32_t *answers);
  int32_t foreign_call_here(foreign_int_fn fn, int32_t x);
`);
const lib = c.open(fixturePath());

const QUEUES = {
  microtask: (task) => queueMicrotask(task),
  'Promise reaction': (task) => { Promise.resolve().then(task); },
  tick: (task) => process.nextTick(task),
};

// Runs `count` calls fn(from), fn(from + 1), ... on a native thread, the
// loop serving them; resolves with the answers that thread got.
async function onThread(fn, from, count) {
  const answers = new Int32Array(count);
  assert.equal(await lib.foreign_calls_on_thread.async(fn, from, count, answers), 0);
  return [...answers];
}

test('a foreign call answers its thread when what it queued calls the callback on the JavaScript thread', async () => {
  const rows = {};
  for (const [name, queue] of Object.entries(QUEUES)) {
    const nested = [];
    // Answers 100 + x; a foreign call (x below 10) queues a call of the
    // same callback with x + 10 on this thread.
    const callback = c.callback('foreign_int_fn', (x) => {
      if (x < 10) queue(() => nested.push(lib.foreign_call_here(callback, x + 10)));
      return 100 + x;
    });
    rows[name] = { thread: await onThread(callback, 1, 3), nested };
    callback.release();
  }
  const expected = { thread: [101, 102, 103], nested: [111, 112, 113] };
  assert.deepEqual(rows, Object.fromEntries(Object.keys(QUEUES).map((name) => [name, expected])));
});

test('what a foreign call queued has run before the next foreign call is served', async () => {
  const rows = {};
  for (const [name, queue] of Object.entries(QUEUES)) {
    let waiting = 0;
    // Answers how many tasks queued by earlier calls have not run yet.
    const callback = c.callback('foreign_int_fn', () => {
      const before = waiting;
      waiting++;
      queue(() => { waiting--; });
      return before;
    });
    rows[name] = await onThread(callback, 0, 4);
    callback.release();
  }
  assert.deepEqual(rows, Object.fromEntries(Object.keys(QUEUES).map((name) => [name, [0, 0, 0, 0]])));
});
