'use strict';
// The module file and its one export, initializeBindings.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runChild } = require('./support/child');
const t = require('./support/ffi');
const { sortWith } = require('./support/qsort');

const addonPath = path.join(t.buildDir, 'vantrel.node');

// Runs `body` (a function, stringified) in a child Node with `t` bound to
// test/support/ffi.js and asserts that it finished cleanly.
async function inChild(body, options) {
  const result = await runChild(`(${body})();`, { timeoutMs: 60000, ...options });
  assert.equal(result.timedOut, false, 'the child finished in time');
  assert.equal(result.signal, null, `no signal\n${result.stderr}`);
  assert.equal(result.status, 0, `exit status 0\n${result.stderr}`);
  return result;
}

test('the exports object has initializeBindings alone', () => {
  const exports = require(addonPath);
  assert.deepEqual(Object.getOwnPropertyNames(exports), ['initializeBindings']);
  assert.equal(typeof exports.initializeBindings, 'function');
});

test('only the two registration entry points are exported, and the version is 9', () => {
  const library = t.open(addonPath);
  const version = library.func('node_api_module_get_api_version_v1', 'int32', []);
  assert.equal(version(), 9);
  assert.notEqual(t.pelmor.address(library.symbol('napi_register_module_v1')), 0n);
  // Everything else is hidden: FFI::__ffi_errno (Itanium-mangled) is not visible.
  const hidden = t.dlsym(library.handle, t.pelmor.allocCString('_ZN3FFI11__ffi_errnoEv'));
  assert.ok(t.pelmor.isNull(hidden));
  assert.equal(t.dlclose(library.handle), 0);
});

test('a closure from the package entry sorts through qsort', () => {
  assert.deepEqual(sortWith(t.bindings, [5, -3, 9, 0, 2]), [-3, 0, 2, 5, 9]);
});

test('initializeBindings without an External throws TypeError and stores nothing', async () => {
  await inChild(`() => {
    const assert = require('node:assert/strict');
    const { sortWith } = require('./test/support/qsort');
    const addon = require(${JSON.stringify(addonPath)});
    const pelmor = require('./pelmor');
    const bad = [undefined, null, 0, 1n, 'instance', {}, [], () => {}, Buffer.alloc(8),
      pelmor, Symbol('x'), new ArrayBuffer(8)];
    for (const value of bad) {
      assert.throws(() => addon.initializeBindings(value), TypeError, String(typeof value));
    }
    assert.throws(() => addon.initializeBindings(), TypeError);
    // Bad calls stored nothing: the bindings object made before keeps
    // converting through the right instance.
    assert.deepEqual(sortWith(t.bindings, [3, 1, 2]), [1, 2, 3]);
    for (const value of bad) assert.throws(() => addon.initializeBindings(value), TypeError);
    assert.deepEqual(sortWith(t.bindings, [9, 8, 7, 6]), [6, 7, 8, 9]);
  }`);
});

test('a bad first initializeBindings in a fresh environment throws and leaves it usable', async () => {
  const { Worker } = require('node:worker_threads');
  const worker = new Worker(`
    const assert = require('node:assert/strict');
    const addon = require(${JSON.stringify(addonPath)});
    const pelmor = require(${JSON.stringify(path.join(__dirname, '..', 'pelmor'))});
    assert.throws(() => addon.initializeBindings(), TypeError);
    assert.throws(() => addon.initializeBindings({}), TypeError);
    const b = addon.initializeBindings(pelmor.instance);
    assert.equal(pelmor.address(b.RTLD_DEFAULT), 0n);
    assert.equal(typeof b.Callback, 'function');
  `, { eval: true });
  const code = await new Promise((resolve, reject) => {
    worker.once('error', reject);
    worker.once('exit', resolve);
  });
  assert.equal(code, 0);
});

test('a second initializeBindings returns a new, working bindings object', async () => {
  await inChild(`async () => {
    const assert = require('node:assert/strict');
    const { sortWith } = require('./test/support/qsort');
    const addon = require(${JSON.stringify(addonPath)});
    const pelmor = require('./pelmor');
    const first = t.bindings;
    const second = addon.initializeBindings(pelmor.instance);
    const third = addon.initializeBindings(pelmor.instance);
    assert.notEqual(second, first);
    assert.notEqual(third, second);
    assert.deepEqual(Object.keys(second), Object.keys(first));
    assert.equal(pelmor.address(second.FFI_TYPES.int32), pelmor.address(first.FFI_TYPES.int32));
    for (const b of [first, second, third]) {
      assert.deepEqual(sortWith(b, [4, 1, 3, 2]), [1, 2, 3, 4]);
    }
    // The watcher is shared, set up once: closures called from a pool
    // thread reach the loop thread through each object.
    const sorted = await Promise.all([first, second, third].map((b) =>
      sortWith(b, [30, 10, 20, -5], { async: true })));
    for (const values of sorted) assert.deepEqual(values, [-5, 10, 20, 30]);
  }`);
});
