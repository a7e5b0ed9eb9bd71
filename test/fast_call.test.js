'use strict';
// The fast object: where it sits, how bound functions are made and misused,
// what they call, errno capture, closed libraries, native exceptions,
// asynchronous bound calls and the lifetimes of what a binding keeps.
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');
const { runChild } = require('./support/child');

const { bindings, pelmor } = t;
const FAST = Symbol.for('vantrel.fast');
const fast = bindings[FAST];

// A binding of a fixture function with its own argument storage.
function binding(name, rtype, argTypes, options = {}, bind = fast.bind) {
  const prepared = t.prepCif(rtype, argTypes);
  const storage = argTypes.map(() => Buffer.alloc(16));
  const avalue = t.pointerArray(storage);
  const rvalue = Buffer.alloc(16);
  const call = bind(prepared.cif, t.fixture().symbol(name), rvalue, avalue,
    { name, keep: [prepared.atypes], ...options });
  const set = (...values) => values.forEach((v, i) => t.TYPES[argTypes[i]].write(storage[i], v, 0));
  const result = () => t.TYPES[rtype].read(rvalue, 0);
  return { call, set, result, prepared, storage, avalue, rvalue };
}

test('the fast object sits under its symbol; the named properties are untouched', () => {
  assert.deepEqual(Object.getOwnPropertySymbols(bindings), [FAST]);
  // No hidden named property: every own name is one of the enumerable keys.
  assert.deepEqual(Object.getOwnPropertyNames(bindings), Object.keys(bindings));
  assert.equal(Object.keys(bindings).at(-1), 'Callback');
  assert.ok(!Object.values(bindings).includes(fast));
  assert.deepEqual(Object.keys(fast), ['bind', 'bindAsync', 'callsThroughRegisters', 'closure', 'storageLayout',
    'structType', 'unionType', 'typeLayout', 'cif', 'abi', 'longDoubleType', 'longDoubleAbi', 'ownClosureEntry',
    'longTextUnits']);
});

test('a bound function calls with the values in its storage at each call', async (s) => {
  for (const registers of [true, false]) {
    await s.test(`registers: ${registers}`, () => {
      const add = binding('fixture_add', 'int32', ['int32', 'int32'], { registers });
      assert.equal(add.call.name, 'fixture_add');
      assert.equal(add.call.length, 0);
      for (const [a, b] of [[2, 3], [-7, 4], [2147483647, 1]]) {
        add.set(a, b);
        assert.equal(add.call(), undefined);
        assert.equal(add.result(), (a + b) | 0);
      }
    });
  }
});

test('bind, bindAsync and callsThroughRegisters reject bad arguments before any call', async (s) => {
  const cif = t.cifFor('int32', ['int32', 'int32']);
  const fn = t.fixture().symbol('fixture_add');
  const rv = Buffer.alloc(8);
  const av = t.pointerArray([Buffer.alloc(8), Buffer.alloc(8)]);
  const cases = [
    [[], TypeError, 'parameter 1 (cif): expected a Buffer, got undefined'],
    [[new ArrayBuffer(64)], TypeError, 'parameter 1 (cif): expected a Buffer, got object'],
    [[Buffer.alloc(4)], RangeError, `parameter 1 (cif): a Buffer of 4 bytes, needs at least ${bindings.FFI_CIF_SIZE}`],
    [[Buffer.alloc(bindings.FFI_CIF_SIZE)], RangeError, 'parameter 1 (cif): not a call interface prepared by ffi_prep_cif'],
    [[cif, 12n], TypeError, 'parameter 2 (fn): expected a Buffer, got bigint'],
    [[cif, fn, Buffer.alloc(4), av], RangeError, 'parameter 3 (rvalue): a Buffer of 4 bytes, needs at least 8'],
    [[cif, fn, rv, Buffer.alloc(8)], RangeError, 'parameter 4 (avalue): a Buffer of 8 bytes, needs at least 16'],
    [[cif, fn, rv, av, 1], TypeError, 'parameter 5 (options): expected an object, got number'],
    [[cif, fn, rv, av, { errno: Buffer.alloc(4) }], RangeError,
      'parameter 5 (options.errno): a Buffer of 4 bytes, needs at least 8'],
    [[cif, fn, rv, av, { open: true }], TypeError, 'parameter 5 (options.open): expected a Buffer, got boolean'],
    [[cif, fn, rv, av, { variadic: 'yes' }], TypeError,
      'parameter 5 (options.variadic): expected a boolean, got string'],
    [[cif, fn, rv, av, { callbacks: 1 }], TypeError,
      'parameter 5 (options.callbacks): expected a boolean, got number'],
    [[cif, fn, rv, av, { keep: {} }], TypeError, 'parameter 5 (options.keep): expected an array, got object'],
    [[cif, fn, rv, av, { name: 3 }], TypeError, 'parameter 5 (options.name): expected a string, got number'],
  ];
  for (const name of ['bind', 'bindAsync']) {
    await s.test(name, () => {
      for (const [args, type, message] of cases) {
        assert.throws(() => fast[name](...args), (e) => e instanceof type && e.message === `${name}: ${message}`,
          `${name}(${args.length} arguments): ${message}`);
      }
    });
  }
  await s.test('callsThroughRegisters', () => {
    assert.throws(() => fast.callsThroughRegisters(null),
      { name: 'TypeError', message: 'callsThroughRegisters: parameter 1 (cif): expected a Buffer, got null' });
    assert.throws(() => fast.callsThroughRegisters(cif, { registers: 0 }), {
      name: 'TypeError',
      message: 'callsThroughRegisters: parameter 2 (options.registers): expected a boolean, got number',
    });
  });
  await s.test('a bound asynchronous function without a callback', () => {
    const count = binding('fixture_count_call', 'uint32', [], {}, fast.bindAsync);
    const before = t.fixture().func('fixture_call_count', 'uint32', [])();
    for (const bad of [undefined, 5, {}]) {
      assert.throws(() => count.call(bad), {
        name: 'TypeError',
        message: `fixture_count_call: parameter 1 (callback): expected a function, got ${bad === undefined ? 'undefined' : typeof bad}`,
      });
    }
    assert.equal(t.fixture().func('fixture_call_count', 'uint32', [])(), before, 'nothing was called');
  });
});

test('errno is stored right after the call when asked for', async (s) => {
  const VALUES = [0, 2, 34, 1234];
  const windows = process.platform === 'win32';
  const check = (slot, value) => {
    assert.equal(slot.readInt32LE(0), value, 'errno');
    assert.equal(slot.readUInt32LE(4), windows ? value + 1000 : 0, 'last error');
  };
  await s.test('synchronous, through registers and through ffi_call', () => {
    for (const registers of [true, false]) {
      const slot = Buffer.alloc(8, 0xff);
      const set = binding('fixture_set_errno_and_last_error', 'int32', ['int32'], { errno: slot, registers });
      for (const value of VALUES) {
        set.set(value);
        set.call();
        check(slot, value);
      }
    }
  });
  await s.test('without the option the binding writes no errno anywhere', () => {
    const set = binding('fixture_set_errno_and_last_error', 'int32', ['int32']);
    set.set(77);
    set.call();
    assert.equal(set.result(), -1);
  });
  await s.test("asynchronous: the pool thread's errno, not the loop thread's", async () => {
    const slot = Buffer.alloc(8, 0xff);
    const set = binding('fixture_set_errno_and_last_error', 'int32', ['int32'], { errno: slot }, fast.bindAsync);
    t.fixture().func('fixture_set_errno', 'int32', ['int32'])(5); // on this thread
    for (const value of VALUES) {
      set.set(value);
      await new Promise((resolve) => set.call((error) => { assert.equal(error, null); resolve(); }));
      check(slot, value);
    }
  });
});

test('a bound function whose library was closed throws and calls nothing', async (s) => {
  const callCount = t.fixture().func('fixture_call_count', 'uint32', []);
  for (const bind of [fast.bind, fast.bindAsync]) {
    await s.test(bind.name, async () => {
      const open = Buffer.from([1]);
      const count = binding('fixture_count_call', 'uint32', [], { open }, bind);
      const run = () => (bind === fast.bind ? count.call()
        : new Promise((resolve) => count.call(resolve)));
      await run();
      const before = callCount();
      open[0] = 0;
      let called = false;
      assert.throws(() => (bind === fast.bind ? count.call() : count.call(() => { called = true; })),
        { name: 'Error', message: 'fixture_count_call: its library has been closed' });
      await new Promise(setImmediate);
      assert.equal(called, false, 'no callback');
      assert.equal(callCount(), before, 'not called');
      open[0] = 1;
      await run();
      assert.equal(callCount(), before + 1);
    });
  }
});

test('an exception from a C++ native function becomes an Error', async (s) => {
  const message = pelmor.allocCString('from the native side');
  const bindThrowing = (bind) => {
    const b = binding('fixture_throw_runtime_error', 'int32', ['pointer'], {}, bind);
    b.set(message);
    return b;
  };
  await s.test('bind', () => {
    for (const registers of [true, false]) {
      const b = binding('fixture_throw_runtime_error', 'int32', ['pointer'], { registers });
      b.set(message);
      assert.throws(() => b.call(), { name: 'Error', message: 'from the native side' });
    }
    assert.throws(() => binding('fixture_throw_int', 'int32', []).call(),
      { message: 'native call threw a non-standard exception' });
  });
  await s.test('bindAsync: the callback gets the message', async () => {
    const b = bindThrowing(fast.bindAsync);
    assert.equal(await new Promise((resolve) => b.call(resolve)), 'from the native side');
  });
});

test('bindAsync: 64 calls in flight, each with the arguments of its own call', async () => {
  const add = binding('fixture_add', 'int32', ['int32', 'int32'], {}, fast.bindAsync);
  const seen = await Promise.all(Array.from({ length: 64 }, (_, i) => {
    add.set(i, 1000);
    return new Promise((resolve, reject) => add.call((error) => {
      if (error !== null) reject(new Error(error));
      // The result is in the bound slot when the callback runs.
      resolve([i, add.result()]);
    }));
  }));
  for (const [i, result] of seen) assert.equal(result, i + 1000);
});

test('a binding keeps its Buffers while its function lives, and lets go of them after', async () => {
  const result = await runChild(`
    const fast = t.bindings[Symbol.for('vantrel.fast')];
    const collected = new Set();
    const registry = new FinalizationRegistry((name) => collected.add(name));
    const out = Buffer.alloc(8);
    const settle = async () => {
      for (let i = 0; i < 10; i++) { globalThis.gc(); await new Promise(setImmediate); }
    };
    let store = (() => {
      const prepared = t.prepCif('void', ['pointer', 'double', 'int8']);
      const storage = [Buffer.alloc(8), Buffer.alloc(8), Buffer.alloc(8)];
      t.pelmor.writePointer(storage[0], 0, out);
      storage[1].writeDoubleLE(1.5);
      storage[2].writeInt8(-4);
      const avalue = t.pointerArray(storage);
      const rvalue = Buffer.alloc(8);
      registry.register(prepared.cif, 'cif');
      registry.register(avalue, 'avalue');
      registry.register(rvalue, 'rvalue');
      registry.register(storage[1], 'argument');
      return fast.bind(prepared.cif, t.fixture().symbol('fixture_regs_store'), rvalue, avalue,
        { keep: [prepared.atypes, storage] });
    })();
    (async () => {
      await settle();
      const whileAlive = [...collected];
      store();
      const value = out.readDoubleLE(0);
      store = null;
      await settle();
      console.log(JSON.stringify({ whileAlive, value, after: [...collected].sort() }));
    })();
  `, { args: ['--expose-gc'] });
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), {
    whileAlive: [], value: -6, after: ['argument', 'avalue', 'cif', 'rvalue'],
  });
});

test('a pending asynchronous call outlives its dropped function', async () => {
  const result = await runChild(`
    const fast = t.bindings[Symbol.for('vantrel.fast')];
    const rvalue = Buffer.alloc(8);
    let dropped = false;
    const registry = new FinalizationRegistry(() => { dropped = true; });
    (() => {
      const prepared = t.prepCif('uint32', ['uint32']);
      const storage = Buffer.alloc(8);
      storage.writeUInt32LE(60);
      const sleep = fast.bindAsync(prepared.cif, t.fixture().symbol('fixture_sleep_ms'), rvalue,
        t.pointerArray([storage]), { keep: [prepared.atypes] });
      registry.register(sleep, null);
      sleep((error) => console.log(JSON.stringify({ error, result: rvalue.readUInt32LE(0), dropped })));
    })();
    for (let i = 0; i < 5; i++) globalThis.gc();
    setTimeout(() => {}, 10);
  `, { args: ['--expose-gc'] });
  assert.equal(result.status, 0, result.stderr);
  const report = JSON.parse(result.stdout);
  assert.deepEqual({ error: report.error, result: report.result }, { error: null, result: 60 });
});
