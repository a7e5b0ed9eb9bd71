'use strict';
// Fast closures: the core's closures, whose function runs with no arguments
// and no receiver, reading its arguments from storage of its own and
// writing its result there; on the loop thread and from other threads.
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');
const { runChild } = require('./support/child');

const { bindings } = t;
const fast = bindings[Symbol.for('vantrel.fast')];

// A fast closure of int32_t (*)(int32_t, int32_t) answering a * 10 + b,
// with what each call of its function saw.
function binaryClosure() {
  const prepared = t.prepCif('int32', ['int32', 'int32']);
  const layout = fast.storageLayout(prepared.cif);
  const storage = Buffer.alloc(layout.size);
  const calls = [];
  const onErrorCalls = [];
  const fn = function () {
    calls.push({ self: this, count: arguments.length });
    const a = storage.readInt32LE(layout.arguments[0]);
    const b = storage.readInt32LE(layout.arguments[1]);
    if (a === 99) return 'refused';
    storage.writeInt32LE((a * 10 + b) | 0, layout.result);
    return undefined;
  };
  const closure = fast.closure(prepared.cif, storage, fn, (value) => onErrorCalls.push(value));
  return { closure, calls, onErrorCalls, prepared };
}

test('on the loop thread: arguments in the storage, result from it, no arguments or receiver', () => {
  const { closure, calls, prepared } = binaryClosure();
  const callHere = t.fixture().func('fixture_cb_call_here', 'int32', ['pointer', 'int32', 'int32']);
  for (const [a, b] of [[1, 2], [-3, 7], [214748364, 7], [0, -1]]) {
    assert.equal(callHere(closure, a, b), (a * 10 + b) | 0, `${a}, ${b}`);
  }
  assert.equal(calls.length, 4);
  for (const call of calls) assert.deepEqual(call, { self: undefined, count: 0 });
  void prepared;
});

test('mixed argument types land at the offsets storageLayout gives', () => {
  const argTypes = ['float', 'int8', 'double', 'int64', 'uint16', 'pointer'];
  const prepared = t.prepCif('double', argTypes);
  const layout = fast.storageLayout(prepared.cif);
  assert.equal(layout.result, 0);
  assert.equal(layout.arguments.length, argTypes.length);
  const storage = Buffer.alloc(layout.size);
  let seen;
  const closure = fast.closure(prepared.cif, storage, () => {
    seen = argTypes.map((type, i) => t.TYPES[type].read(storage, layout.arguments[i]));
    storage.writeDoubleLE(seen[0] + seen[1] + seen[2] + Number(seen[3]) + seen[4], 0);
  }, () => {});
  const target = Buffer.alloc(4);
  // Called from native code through an ordinary call of the closure's address.
  const call = t.func(closure, 'double', argTypes);
  const values = [1.5, -7, 0.25, -(2n ** 40n), 65535, target];
  assert.equal(call(...values), 1.5 - 7 + 0.25 - 2 ** 40 + 65535);
  assert.deepEqual(seen.slice(0, 5), values.slice(0, 5));
  assert.equal(t.pelmor.address(seen[5]), t.pelmor.address(target));
});

test('from another thread the core queues the call for the loop thread', async () => {
  const { closure, calls, prepared } = binaryClosure();
  const inThread = t.fixture().func('fixture_cb_call_in_thread', 'int32', ['pointer', 'int32', 'int32']);
  assert.equal(await inThread.async(closure, 4, 2), 42);
  assert.equal(await inThread.async(closure, -1, -1), -11);
  // Called as on the loop thread: no arguments, no receiver.
  assert.deepEqual(calls, [{ self: undefined, count: 0 }, { self: undefined, count: 0 }]);
  void prepared; // the type records the cif points into
});

test('what the function returns is ignored; a throw surfaces from the call that led to it', () => {
  const { closure, onErrorCalls, prepared } = binaryClosure();
  const callHere = t.fixture().func('fixture_cb_call_here', 'int32', ['pointer', 'int32', 'int32']);
  // fn returns 'refused' for 99 without writing a result: the storage's
  // result slot (the previous call's) is what the caller gets.
  assert.equal(callHere(closure, 4, 2), 42);
  assert.equal(callHere(closure, 99, 0), 42);
  assert.deepEqual(onErrorCalls, []);
  const prepared2 = t.prepCif('int32', ['int32', 'int32']);
  const storage = Buffer.alloc(fast.storageLayout(prepared2.cif).size);
  const throwing = fast.closure(prepared2.cif, storage, () => { throw new RangeError('no'); }, () => {});
  assert.throws(() => callHere(throwing, 1, 2), { name: 'RangeError', message: 'no' });
  void prepared;
});

test('closure and storageLayout reject bad arguments', () => {
  const prepared = t.prepCif('int32', ['int32', 'int32']);
  const { size } = fast.storageLayout(prepared.cif);
  const fn = () => {};
  const cases = [
    [() => fast.closure(), TypeError, 'closure: parameter 1 (cif): expected a Buffer, got undefined'],
    [() => fast.closure(prepared.cif, Buffer.alloc(size - 1), fn, fn), RangeError,
      `closure: parameter 2 (storage): a Buffer of ${size - 1} bytes, needs at least ${size}`],
    [() => fast.closure(prepared.cif, Buffer.alloc(size), null, fn), TypeError,
      'closure: parameter 3 (fn): expected a function, got null'],
    [() => fast.closure(prepared.cif, Buffer.alloc(size), fn), TypeError,
      'closure: parameter 4 (onError): expected a function, got undefined'],
    [() => fast.storageLayout(Buffer.alloc(bindings.FFI_CIF_SIZE)), RangeError,
      'storageLayout: parameter 1 (cif): not a call interface prepared by ffi_prep_cif'],
  ];
  for (const [run, type, message] of cases) {
    assert.throws(run, (e) => e instanceof type && e.message === message, message);
  }
});

test('a released fast closure lets go of its functions and its storage', async () => {
  const result = await runChild(`
    const fast = t.bindings[Symbol.for('vantrel.fast')];
    const collected = new Set();
    const registry = new FinalizationRegistry((name) => collected.add(name));
    const prepared = t.prepCif('int32', ['int32', 'int32']);
    const callHere = t.fixture().func('fixture_cb_call_here', 'int32', ['pointer', 'int32', 'int32']);
    let answer;
    (() => {
      const storage = Buffer.alloc(fast.storageLayout(prepared.cif).size);
      const fn = () => { storage.writeInt32LE(5, 0); };
      const onError = () => {};
      const closure = fast.closure(prepared.cif, storage, fn, onError);
      answer = callHere(closure, 1, 2);
      registry.register(fn, 'fn');
      registry.register(onError, 'onError');
      registry.register(storage, 'storage');
      registry.register(closure, 'closure');
    })();
    (async () => {
      for (let i = 0; i < 100 && collected.size < 4; i++) {
        globalThis.gc();
        await new Promise(setImmediate);
      }
      console.log(JSON.stringify({ answer, collected: [...collected].sort() }));
    })();
  `, { args: ['--expose-gc'] });
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), { answer: 5, collected: ['closure', 'fn', 'onError', 'storage'] });
});
