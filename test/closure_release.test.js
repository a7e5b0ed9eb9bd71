'use strict';
// A released closure's memory goes back to libffi as soon as no thread is
// inside that closure, even while native threads keep calling others.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runChild } = require('./support/child');

// libffi hands freed closure memory out again, so closures made and dropped
// in rounds keep to a few distinct addresses; closures that are never freed
// each get one of their own.
test('closures dropped under steady foreign calls of another closure are freed',
  { timeout: 120000 }, async () => {
    const result = await runChild(`
      const { stressScale } = require('./test/support/child');
      const c = require('./test/support/closures');
      const lib = t.fixture();
      const start = lib.func('fixture_cb_traffic_start', 'pointer', ['pointer', 'int32']);
      const stop = lib.func('fixture_cb_traffic_stop', 'int64', ['pointer']);
      const call = lib.func('fixture_cb_call_here', 'int32', ['pointer', 'int32', 'int32']);
      let served = 0;
      const busy = c.answering((a, b) => { served++; return a + b; });
      let collected = 0;
      const registry = new FinalizationRegistry(() => { collected++; });
      const rounds = 20;
      const batch = stressScale(500);
      const settle = async () => {
        for (let i = 0; i < 3; i++) {
          globalThis.gc();
          await new Promise((resolve) => setImmediate(resolve));
        }
      };
      (async () => {
        const traffic = start(busy, 3);
        const addresses = new Set();
        const servedBefore = served;
        for (let round = 0; round < rounds; round++) {
          for (let i = 0; i < batch; i++) {
            const js = (ret) => { ret.writeInt32LE(i, 0); };
            registry.register(js, null);
            const closure = c.binaryClosure(js);
            addresses.add(t.pelmor.address(closure));
            if (i % 100 === 0 && call(closure, 0, 0) !== i) throw new Error('wrong answer');
          }
          await settle();
        }
        const servedDuring = served - servedBefore;
        const calls = Number(await stop.async(traffic));
        c.keepAlive(busy);
        console.log(JSON.stringify({ rounds, made: rounds * batch, distinct: addresses.size, collected, servedDuring, calls }));
      })();
    `, { args: ['--expose-gc'] });
    assert.equal(result.status, 0, result.stderr);
    const report = JSON.parse(result.stdout);
    // The foreign calls went on all along (each settling turn serves some),
    // and the closures were released.
    assert.ok(report.servedDuring >= report.rounds, result.stdout);
    assert.ok(report.calls >= report.servedDuring, result.stdout);
    assert.ok(report.collected >= report.made * 0.9, result.stdout);
    // Freed memory is reused round after round: far fewer addresses than
    // closures (a closure kept until the calls stop has one of its own).
    assert.ok(report.distinct <= report.made / 4, result.stdout);
  });
