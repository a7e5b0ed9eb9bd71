'use strict';
// Callbacks called thousands of times under one call, two closures in
// turns, with JavaScript in between that calls native code again (a bound
// function, or a call made without the front end) which calls the closures
// in its own loops, and collects garbage: every call reaches its own
// function and answers its own caller, however the calls interleave.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare, Pointer } = require('../../lib');
const pelmor = require('../../pelmor');
const ffi = require('../support/ffi');
const { gc } = require('../support/memory');

const c = declare(`
  typedef int32_t (*scopes_fn)(int32_t);
  int64_t cbk_sum_applied(scopes_fn fn, int32_t from, int32_t count);
  int64_t scopes_alternate(scopes_fn a, scopes_fn b, int32_t count);
`);
const lib = c.open(ffi.fixturePath());
// The same loop called through the raw bindings, outside the front end.
const rawSumApplied = ffi.fixture().func('cbk_sum_applied', 'int64', ['pointer', 'int32', 'int32']);

const COUNT = 1500;
const double = (x) => -2 * x;
// b(from) + ... + b(from + count - 1) for b = double.
const doubledSum = (from, count) => -2 * (count * from + (count * (count - 1)) / 2);
const alternated = (a, b, count) => {
  let sum = 0;
  for (let i = 0; i < count; i++) sum += a(i) + b(i);
  return sum;
};

test('two closures called in turns thousands of times in one call each run their own function', async (t) => {
  const b = c.callback('scopes_fn', double);
  const cases = [
    { name: 'nothing in between', a: (x) => x + 1, expected: (x) => x + 1 },
    {
      name: 'a bound call of the other closure in between',
      a: (x) => {
        if (x % 97 === 0) gc();
        return x + Number(lib.cbk_sum_applied(b, x, 3));
      },
      expected: (x) => x + doubledSum(x, 3),
    },
    {
      // Longer inner loops than the outer call's calls between renewals.
      name: 'a call through the raw bindings of the other closure in between',
      a: (x) => {
        if (x % 97 === 0) gc();
        return x + Number(rawSumApplied(pelmor.view(b.address, 0), x, 300));
      },
      expected: (x) => x + doubledSum(x, 300),
    },
    {
      name: 'the same from a closure of the raw bindings',
      raw: true,
      a: (x) => x + Number(rawSumApplied(pelmor.view(b.address, 0), x, 300)),
      expected: (x) => x + doubledSum(x, 300),
    },
  ];
  for (const { name, raw, a, expected } of cases) {
    await t.test(name, () => {
      const closure = raw ? ffi.callback('int32', ['int32'], a).pointer : c.callback('scopes_fn', a);
      const first = raw ? new Pointer(pelmor.address(closure)).cast(c.type('scopes_fn').target) : closure;
      assert.equal(Number(lib.scopes_alternate(first, b, COUNT)), alternated(expected, double, COUNT));
      if (raw) ffi.keepUntilHere(closure);
      else closure.release();
    });
  }
  b.release();
});

test('a closure that throws part-way through a long loop fails that call; the next call answers in full', () => {
  const failure = new Error('at 700');
  let armed = true;
  const a = c.callback('scopes_fn', (x) => {
    if (armed && x === 700) throw failure;
    return x + 1;
  });
  const b = c.callback('scopes_fn', double);
  assert.throws(() => lib.scopes_alternate(a, b, COUNT), (error) => error === failure);
  armed = false;
  assert.equal(Number(lib.scopes_alternate(a, b, COUNT)), alternated((x) => x + 1, double, COUNT));
  a.release();
  b.release();
});

// A worker whose environment ends while its native loop is calling its
// closures under one call: the loop's later calls find JavaScript stopped
// (their scopes opened and closed on an ending environment) and it ends
// with the worker; the process and the main thread's calls run on.
const { Worker } = require('node:worker_threads');
const path = require('node:path');

const ENDING_WORKER = `
  const { workerData: { root, end }, parentPort } = require('node:worker_threads');
  const path = require('node:path');
  const { declare } = require(path.join(root, 'lib'));
  const ffi = require(path.join(root, 'test', 'support', 'ffi.js'));
  const c = declare('typedef int32_t (*scopes_fn)(int32_t); int64_t scopes_alternate(scopes_fn a, scopes_fn b, int32_t count);');
  const lib = c.open(ffi.fixturePath());
  const b = c.callback('scopes_fn', (x) => -x);
  const a = c.callback('scopes_fn', (x) => {
    if (x === 1000) {
      if (end === 'exit') process.exit(5);
      parentPort.postMessage('inside');
    }
    return x;
  });
  for (;;) lib.scopes_alternate(a, b, 100000);
`;

test('a worker ended while its closures are called in a long native loop ends with its own code', async (t) => {
  const ENDS = [
    { name: 'process.exit() inside a closure', end: 'exit', code: 5 },
    { name: 'worker.terminate() from the main thread', end: 'terminate', code: 1 },
  ];
  for (const { name, end, code } of ENDS) {
    await t.test(name, async () => {
      const worker = new Worker(ENDING_WORKER, { eval: true, workerData: { root: path.join(__dirname, '..', '..'), end } });
      worker.on('message', () => worker.terminate());
      const exited = await new Promise((resolve, reject) => {
        worker.on('error', reject);
        worker.on('exit', resolve);
      });
      assert.equal(exited, code);
      const a = c.callback('scopes_fn', (x) => x + 1);
      const b = c.callback('scopes_fn', double);
      assert.equal(Number(lib.scopes_alternate(a, b, COUNT)), alternated((x) => x + 1, double, COUNT));
      a.release();
      b.release();
    });
  }
});
