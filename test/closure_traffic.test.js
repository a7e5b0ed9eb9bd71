'use strict';
// Native threads that call a closure without pause leave the loop free to
// run timers, immediates and other completions between their calls.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runChild } = require('./support/child');

test('steady foreign calls of a slow closure do not hold the event loop', async () => {
  const result = await runChild(`
    const c = require('./test/support/closures');
    const lib = t.fixture();
    const start = lib.func('fixture_cb_traffic_start', 'pointer', ['pointer', 'int32']);
    const stop = lib.func('fixture_cb_traffic_stop', 'int64', ['pointer']);
    const pause = new Int32Array(new SharedArrayBuffer(4));
    let served = 0;
    // Each call takes long enough for every other thread to queue again.
    const slow = c.answering((a, b) => { served++; Atomics.wait(pause, 0, 0, 1); return a + b; });
    (async () => {
      const traffic = start(slow, 4);
      await new Promise((resolve) => setTimeout(resolve, 20));
      for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
      const during = served;
      const calls = Number(await stop.async(traffic));
      c.keepAlive(slow);
      console.log(JSON.stringify({ during, calls }));
    })();
  `, { timeoutMs: 30000 });
  assert.equal(result.timedOut, false, 'the loop never got past the foreign calls');
  assert.equal(result.status, 0, result.stderr);
  const { during, calls } = JSON.parse(result.stdout);
  assert.ok(during > 0 && calls >= during, result.stdout);
});
