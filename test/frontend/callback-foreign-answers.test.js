'use strict';
// A callback called from a native thread answers that thread, even when
// what its function queued (a microtask, a Promise reaction, a tick) calls
// the same callback again on the JavaScript thread, through native code,
// before the foreign call is finished with: both calls go through the
// closure's one argument storage (on every runtime). And, under Node, what a
// foreign call's function queued has run before the next foreign call is
// served.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');

const c = declare(`
  typedef int32_t (*foreign_int_fn)(int32_t);
  int32_t foreign_calls_on_thread(foreign_int_fn fn, int32_t from, int32_t count, int32_t *answers);
  int32_t foreign_call_here(foreign_int_fn fn, int32_t x);
  typedef struct foreign_crowd foreign_crowd;
  foreign_crowd *foreign_crowd_start(foreign_int_fn fn, int32_t count, int32_t *answers);
  void foreign_crowd_wait_started(foreign_crowd *crowd);
  int32_t foreign_crowd_join(foreign_crowd *crowd);
`);
const lib = c.open(fixturePath());

const QUEUES = {
  microtask: (task) => queueMicrotask(task),
  'Promise reaction': (task) => { Promise.resolve().then(task); },
  tick: (task) => process.nextTick(task),
};
// The same expected row for each way of queueing.
const forEachQueue = (row) => Object.fromEntries(Object.keys(QUEUES).map((name) => [name, row]));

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
  assert.deepEqual(rows, forEachQueue({ thread: [101, 102, 103], nested: [111, 112, 113] }));
});

// A callback that answers how many of the tasks queued by its earlier calls
// have not run yet.
function countingWaiting(queue) {
  let waiting = 0;
  return c.callback('foreign_int_fn', () => {
    const before = waiting;
    waiting++;
    queue(() => { waiting--; });
    return before;
  });
}

// Resolves with what `run(callback)` gives for a countingWaiting callback
// of each way of queueing.
async function eachQueue(run) {
  const rows = {};
  for (const [name, queue] of Object.entries(QUEUES)) {
    const callback = countingWaiting(queue);
    rows[name] = await run(callback);
    callback.release();
  }
  return rows;
}

// Bun's and Deno's napi_make_callback run no microtask or tick: their loops
// run them when the turn ends, after every foreign call served in it, and a
// call queued while the watcher runs (by a thread whose call it has just
// answered) may be served in the same turn (README, "Bun" and "Deno").
const unordered = process.versions.bun !== undefined || process.versions.deno !== undefined
  ? 'Bun and Deno run the microtasks and ticks of the foreign calls served in one turn after the last of them' : false;

test('what a foreign call queued has run before the same thread calls again', { skip: unordered }, async () => {
  assert.deepEqual(await eachQueue((callback) => onThread(callback, 0, 4)), forEachQueue([0, 0, 0, 0]));
});

test('what a foreign call queued has run before the next of the calls queued with it is served', { skip: unordered }, async () => {
  const rows = await eachQueue(async (callback) => {
    // Four threads whose calls this thread holds back until all four are
    // on their way, so that the loop finds them queued together.
    const answers = new Int32Array(4);
    const crowd = lib.foreign_crowd_start(callback, 4, answers);
    assert.ok(crowd !== null, 'the threads could not be started');
    lib.foreign_crowd_wait_started(crowd);
    assert.equal(await lib.foreign_crowd_join.async(crowd), 4);
    return [...answers];
  });
  assert.deepEqual(rows, forEachQueue([0, 0, 0, 0]));
});
