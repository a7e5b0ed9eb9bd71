'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');
const { runChild, stressScale } = require('./support/child');

const { bindings, pelmor } = t;
const lib = t.fixture();
const callCount = lib.func('fixture_call_count', 'uint32', []);

const { cifFor } = t;

// A call of `uint32_t fixture_count_call(void)`, which returns the new count.
function counterCall() {
  const cif = cifFor('uint32', []);
  const rvalue = Buffer.alloc(16, 0xa5);
  return { args: [cif, lib.symbol('fixture_count_call'), rvalue, t.pointerArray([])], rvalue };
}

// Resolves with { args, self, rvalue } when the request's callback runs.
// `alive` holds Buffers the argument values point into until then.
function callAsync(cif, fn, rvalue, avalue, ...alive) {
  return new Promise((resolve) => {
    bindings.ffi_call_async(cif, fn, rvalue, avalue, function completion(...args) {
      resolve({ args, self: this, rvalue, alive });
    });
  });
}

test('ffi_call_async: every argument error throws its TypeError and queues nothing', async () => {
  const { args, rvalue } = counterCall();
  let badRuns = 0;
  const bad = () => { badRuns++; };
  const buffers = 'ffi_call_async() requires 4 Buffer arguments!';
  const functionMessage = 'ffi_call_async() requires a function argument';
  const cases = [[[], buffers], [[...args.slice(0, 3), bad], buffers]];
  for (let position = 0; position < 4; position++) {
    for (const value of ['buffer', 7, null, undefined, {}, new ArrayBuffer(8)]) {
      cases.push([args.map((a, i) => (i === position ? value : a)).concat(bad), buffers]);
    }
  }
  for (const notFunction of [undefined, {}, 'bad', Symbol('f'), null]) {
    cases.push([[...args, notFunction], functionMessage]);
  }
  cases.push([args, functionMessage]);

  const before = callCount();
  for (const [callArgs, message] of cases) {
    assert.throws(() => bindings.ffi_call_async(...callArgs), (error) => {
      assert.equal(error.constructor, TypeError);
      assert.equal(error.message, message);
      return true;
    });
  }
  // A valid request queued after them completes; none of theirs ever ran.
  const done = await callAsync(...counterCall().args);
  assert.equal(done.rvalue.readUInt32LE(0), before + 1);
  assert.equal(callCount(), before + 1);
  assert.equal(badRuns, 0);
  assert.ok(rvalue.every((byte) => byte === 0xa5));
});

test('returns undefined at once; the callback runs later with null, a fresh receiver and the result', async () => {
  const cif = cifFor('int32', ['int32', 'int32']);
  const fn = lib.symbol('fixture_add');
  const runs = [];
  let insideCall = false;
  const requests = [[20, 22], [-5, 2]].map((values) => new Promise((resolve) => {
    const { storage, avalue } = t.marshal(['int32', 'int32'], values);
    const rvalue = Buffer.alloc(16, 0xa5);
    insideCall = true;
    const returned = bindings.ffi_call_async(cif, fn, rvalue, avalue, function completion(...args) {
      runs.push({ insideCall, args, self: this, result: rvalue.readInt32LE(0), storage, avalue });
      resolve();
    }, 'ignored extra');
    insideCall = false;
    assert.equal(returned, undefined);
  }));
  assert.equal(runs.length, 0);
  await Promise.all(requests);

  assert.deepEqual(runs.map((r) => r.result).sort((a, b) => a - b), [-3, 42]);
  for (const run of runs) {
    assert.equal(run.insideCall, false);
    assert.deepEqual(run.args, [null]);
    assert.equal(Object.getPrototypeOf(run.self), Object.prototype);
    assert.deepEqual(Reflect.ownKeys(run.self), []);
    assert.notEqual(run.self, globalThis);
  }
  assert.notEqual(runs[0].self, runs[1].self);
});

test('the loop keeps running while a native call sleeps on the pool', async () => {
  const sleep = lib.func('fixture_sleep_ms', 'uint32', ['uint32']);
  let ticks = 0;
  const timer = setInterval(() => { ticks++; }, 5);
  try {
    const result = await sleep.async(200);
    assert.equal(result, 200);
    assert.ok(ticks > 0, 'the interval fired while the call was in flight');
  } finally {
    clearInterval(timer);
  }
});

test('exceptions thrown by the native function reach the callback as a message', async () => {
  const cif = cifFor('int32', ['pointer']);
  const message = pelmor.allocCString('runtime error from the pool');
  const slot = t.pointerArray([message]);
  const thrown = await callAsync(cif, lib.symbol('fixture_throw_runtime_error'), Buffer.alloc(16),
    t.pointerArray([slot]), slot, message);
  assert.deepEqual(thrown.args, ['runtime error from the pool']);

  const nonStandard = await callAsync(cifFor('int32', []), lib.symbol('fixture_throw_int'), Buffer.alloc(16),
    t.pointerArray([]));
  assert.deepEqual(nonStandard.args, ['native call threw a non-standard exception']);
});

test('1,000 requests in flight each complete exactly once with their own result', async () => {
  const count = stressScale(1000);
  const cif = cifFor('int32', ['int32', 'int32']);
  const fn = lib.symbol('fixture_add');
  const completions = new Array(count).fill(0);
  const results = new Array(count);
  await Promise.all(Array.from({ length: count }, (_, i) => new Promise((resolve) => {
    const { storage, avalue } = t.marshal(['int32', 'int32'], [i, 1000]);
    const rvalue = Buffer.alloc(16);
    bindings.ffi_call_async(cif, fn, rvalue, avalue, (error) => {
      t.keepUntilHere(storage, avalue);
      assert.equal(error, null);
      completions[i]++;
      results[i] = rvalue.readInt32LE(0);
      resolve();
    });
  })));
  // One more round trip: a second completion of any request would show here.
  await callAsync(...counterCall().args);
  assert.ok(completions.every((n) => n === 1));
  assert.ok(results.every((r, i) => r === i + 1000));
});

test('a callback that throws reaches uncaughtException; later requests still complete once', async () => {
  const child = await runChild(`
    const uncaught = [];
    process.on('uncaughtException', (error) => uncaught.push(error instanceof Error ? error.message : error));
    const prepared = t.prepCif('int32', ['int32', 'int32']);
    const { cif } = prepared;
    const fn = t.fixture().symbol('fixture_add');
    const completions = new Array(20).fill(0);
    let pending = completions.length;
    for (let i = 0; i < completions.length; i++) {
      const { storage, avalue } = t.marshal(['int32', 'int32'], [i, 1]);
      const rvalue = Buffer.alloc(16);
      t.bindings.ffi_call_async(cif, fn, rvalue, avalue, () => {
        t.keepUntilHere(storage, avalue);
        completions[i]++;
        if (--pending === 0) setImmediate(finish);
        if (i === 3) throw new Error('callback failed');
        if (i === 7) throw 'a thrown string';
      });
    }
    function finish() {
      // The addon works normally after the thrown callbacks.
      const add = t.fixture().func('fixture_add', 'int32', ['int32', 'int32']);
      void prepared;
      console.log(JSON.stringify({ uncaught: uncaught.sort(), completions, sync: add(2, 3) }));
    }
  `, { timeoutMs: 30000 });
  assert.equal(child.timedOut, false);
  assert.equal(child.status, 0, child.stderr);
  const report = JSON.parse(child.stdout);
  assert.deepEqual(report.uncaught, ['a thrown string', 'callback failed']);
  assert.ok(report.completions.every((n) => n === 1), child.stdout);
  assert.equal(report.sync, 5);
});
