'use strict';
// A Callback released while calls that were given it are under way: on the
// pool (before the pool thread calls it, from inside its own first call,
// with native threads of the call calling it, through its own `fn`) and on
// the JavaScript thread (from inside itself during a synchronous call).
// Those calls go on being answered by its function; calls made after the
// release refuse it; once the last call holding it is done the function is
// let go. A freed closure called from the pool ends the process, so each
// case runs in a child Node that collects garbage while the call waits.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runChild } = require('../support/child');

const PRELUDE = `
  const { declare } = require('./lib');
  const c = declare(\`
    typedef int32_t (*cbk_int_fn)(int32_t);
    typedef struct life_gate life_gate;
    life_gate *life_gate_new(void);
    int32_t life_gate_call(life_gate *gate, cbk_int_fn fn, int32_t x);
    int32_t life_gate_waiting(life_gate *gate);
    void life_gate_open(life_gate *gate);
    void life_gate_free(life_gate *gate);
    int64_t cbk_sum_applied(cbk_int_fn fn, int32_t from, int32_t count);
    int32_t cbk_call_from_threads(cbk_int_fn fn, int32_t threads, int32_t calls);
  \`);
  const lib = c.open(t.fixturePath());
  const turn = () => new Promise((resolve) => setImmediate(resolve));
  // Collections and turns of the loop, until done() holds or rounds run out.
  const settle = async (done, rounds = 100) => {
    for (let i = 0; i < rounds && !done(); i++) {
      gc();
      await turn();
    }
    return done();
  };
  const collected = new Set();
  const registry = new FinalizationRegistry((name) => collected.add(name));
  // A Callback of 3x + 1 counting its runs in calls.runs; \`during(callback,
  // runs)\` runs before each answer. The test keeps no other reference to
  // the function, so its collection shows the release ended.
  const calls = { runs: 0 };
  const counted = (during = () => {}) => {
    const fn = (x) => { calls.runs++; during(callback, calls.runs); return 3 * x + 1; };
    registry.register(fn, 'function');
    const callback = c.callback('cbk_int_fn', fn);
    return callback;
  };
  // What a call made now that passes \`callback\` gives, in both forms.
  const refusals = async (callback) => {
    const seen = [];
    try { lib.cbk_sum_applied(callback, 0, 1); seen.push('called'); } catch (error) { seen.push(error.constructor.name + ': ' + error.message); }
    await lib.cbk_sum_applied.async(callback, 0, 1).then(() => seen.push('called'),
      (error) => seen.push(error.constructor.name + ': ' + error.message));
    return seen;
  };
  const finish = async (callback, result) => {
    const released = callback.released;
    const letGo = await settle(() => collected.has('function'));
    console.log(JSON.stringify({ ...result, runs: calls.runs, released, letGo }));
  };
`;

const REFUSED = [
  'TypeError: cbk_sum_applied: parameter 1 (fn): the callback has been released',
  'TypeError: cbk_sum_applied: parameter 1 (fn): the callback has been released',
];

const cases = [
  {
    name: 'disposed while the pool thread waits to call it',
    body: `
      const gate = lib.life_gate_new();
      const callback = counted();
      const pending = lib.life_gate_call.async(gate, callback, 5);
      while (lib.life_gate_waiting(gate) !== 1) await turn();
      callback[Symbol.dispose ?? Symbol.for('nodejs.dispose')]();
      const refused = await refusals(callback);
      // Collections while the call waits: a closure freed here is called next.
      await settle(() => false, 5);
      lib.life_gate_open(gate);
      const answer = await pending;
      lib.life_gate_free(gate);
      await finish(callback, { answer, refused });
    `,
    expected: { answer: 16, refused: REFUSED, runs: 1 },
  },
  {
    name: 'released by itself in the first of the calls a pool call makes',
    body: `
      const callback = counted((self, runs) => { if (runs === 1) { self.release(); gc(); } });
      const answer = String(await lib.cbk_sum_applied.async(callback, 0, 4));
      await finish(callback, { answer, refused: await refusals(callback) });
    `,
    expected: { answer: '22', refused: REFUSED, runs: 4 },
  },
  {
    name: 'released by itself while native threads of a pool call call it',
    body: `
      const callback = counted((self, runs) => { if (runs === 1) { self.release(); gc(); } });
      const wrong = await lib.cbk_call_from_threads.async(callback, 4, 25);
      await finish(callback, { answer: wrong, refused: await refusals(callback) });
    `,
    expected: { answer: 0, refused: REFUSED, runs: 100 },
  },
  {
    name: 'released while its own fn runs it on the pool',
    body: `
      const callback = counted();
      const pending = callback.fn.async(5);
      callback.release();
      await settle(() => false, 5);
      const answer = await pending;
      const refused = [];
      try { callback.fn(5); } catch (error) { refused.push(error.constructor.name + ': ' + error.message.replace(/0x[0-9a-f]+/, 'X')); }
      await finish(callback, { answer, refused });
    `,
    expected: { answer: 16, refused: ['Error: function at X: the callback has been released'], runs: 1 },
  },
  {
    name: 'released by itself during a synchronous call that calls it again',
    body: `
      const callback = counted((self, runs) => { if (runs === 1) self.release(); });
      const answer = String(lib.cbk_sum_applied(callback, 0, 4));
      await finish(callback, { answer, refused: await refusals(callback) });
    `,
    expected: { answer: '22', refused: REFUSED, runs: 4 },
  },
];

test('a released Callback serves the calls already given it, then lets its function go', { timeout: 120000 }, async () => {
  const results = await Promise.all(cases.map(({ body }) => runChild(`${PRELUDE}
    (async () => {${body}})();
  `, { args: ['--expose-gc'] })));
  cases.forEach(({ name, expected }, i) => {
    const result = results[i];
    assert.equal(result.timedOut, false, `${name}: the child hung`);
    assert.equal(result.signal, null, `${name}: ${result.stderr}`);
    assert.equal(result.status, 0, `${name}: ${result.stderr}`);
    assert.deepEqual(JSON.parse(result.stdout), { ...expected, released: true, letGo: true }, name);
  });
});
