'use strict';
// Every Buffer parameter of the fast object takes a DataView over the same
// memory, as the rest of the fast object does: the same outcome as with the
// Buffer, and a view too short for the parameter is the parameter's
// RangeError, never a bare Error out of Node-API.
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');

const { bindings } = t;
const fast = bindings[Symbol.for('vantrel.fast')];

const dataView = (buffer, length = buffer.length) => new DataView(buffer.buffer, buffer.byteOffset, length);

// int32_t f(int32_t, int32_t): fixture_add bound with 2 and 3 in its storage,
// and a fast closure answering a * 10 + b.
function parts() {
  const prepared = t.prepCif('int32', ['int32', 'int32']);
  const storage = [Buffer.alloc(8), Buffer.alloc(8)];
  storage[0].writeInt32LE(2, 0);
  storage[1].writeInt32LE(3, 0);
  const layout = fast.storageLayout(prepared.cif);
  const closureStorage = Buffer.alloc(layout.size);
  const answer = () => {
    const a = closureStorage.readInt32LE(layout.arguments[0]);
    const b = closureStorage.readInt32LE(layout.arguments[1]);
    closureStorage.writeInt32LE(a * 10 + b, layout.result);
  };
  return {
    prepared,
    cif: prepared.cif,
    fn: t.fixture().symbol('fixture_add'),
    rvalue: Buffer.alloc(8),
    avalue: t.pointerArray(storage),
    errno: Buffer.alloc(8),
    open: Buffer.from([1]),
    closureStorage,
    answer,
    closure: fast.closure(prepared.cif, closureStorage, answer, () => {}),
  };
}

const STORAGE_SIZE = fast.storageLayout(t.cifFor('int32', ['int32', 'int32'])).size;
const callHere = t.fixture().func('fixture_cb_call_here', 'int32', ['pointer', 'int32', 'int32']);

// What a bound function answers, read from the rvalue the binding was given.
function boundCall(bind) {
  return async (p, view) => {
    const rvalue = view.rvalue ?? p.rvalue;
    const call = bind(view.cif ?? p.cif, view.fn ?? p.fn, rvalue, view.avalue ?? p.avalue, {
      errno: view.errno ?? p.errno, open: view.open ?? p.open, keep: [p.prepared.atypes],
    });
    if (bind === fast.bind) call();
    else await new Promise((resolve, reject) => call((error) => (error === null ? resolve() : reject(error))));
    const bytes = rvalue instanceof DataView ? rvalue : dataView(rvalue);
    return bytes.getInt32(0, true);
  };
}

// [function, its Buffer parameters as [position, name, bytes it needs],
// a run taking the parts and the views to use instead of some of them].
const FUNCTIONS = [
  ...[fast.bind, fast.bindAsync].map((bind) => [bind.name, [
    [1, 'cif', bindings.FFI_CIF_SIZE], [2, 'fn', 0], [3, 'rvalue', 8], [4, 'avalue', 16],
    [5, 'errno', 8, 'options.errno'], [5, 'open', 1, 'options.open'],
  ], boundCall(bind)]),
  ['callsThroughRegisters', [[1, 'cif', bindings.FFI_CIF_SIZE]],
    (p, view) => fast.callsThroughRegisters(view.cif ?? p.cif)],
  ['storageLayout', [[1, 'cif', bindings.FFI_CIF_SIZE]], (p, view) => fast.storageLayout(view.cif ?? p.cif)],
  ['closure', [[1, 'cif', bindings.FFI_CIF_SIZE], [2, 'closureStorage', STORAGE_SIZE, 'storage']], (p, view) => {
    const closure = fast.closure(view.cif ?? p.cif, view.closureStorage ?? p.closureStorage, p.answer, () => {});
    return callHere(closure, 4, 2);
  }],
  ['ownClosureEntry', [[1, 'closure', 8]], (p, view) => fast.ownClosureEntry(view.closure ?? p.closure)],
];

test('each Buffer parameter of the fast object takes a DataView over the same memory', async (s) => {
  for (const [name, parameters, run] of FUNCTIONS) {
    await s.test(name, async () => {
      const expected = await run(parts(), {});
      for (const [position, key, needed, label = key] of parameters) {
        const p = parts();
        assert.deepEqual(await run(p, { [key]: dataView(p[key]) }), expected, `${label} as a DataView`);
        if (needed === 0) continue;
        const short = parts();
        const message = `${name}: parameter ${position} (${label}): a Buffer of ${needed - 1} bytes, ` +
          `needs at least ${needed}`;
        await assert.rejects(async () => run(short, { [key]: dataView(short[key], needed - 1) }),
          (e) => e instanceof RangeError && e.message === message, message);
      }
    });
  }
});

test('the bound functions and the closure answer through memory passed as DataViews', async () => {
  const p = parts();
  const views = Object.fromEntries(['cif', 'fn', 'rvalue', 'avalue', 'errno', 'open']
    .map((key) => [key, dataView(p[key])]));
  assert.equal(await boundCall(fast.bind)(p, views), 5);
  assert.equal(await boundCall(fast.bindAsync)(p, views), 5);
  const closure = fast.closure(dataView(p.cif), dataView(p.closureStorage), p.answer, () => {});
  assert.equal(callHere(closure, 4, 2), 42);
  assert.equal(fast.ownClosureEntry(dataView(closure)), fast.ownClosureEntry(closure));
});
