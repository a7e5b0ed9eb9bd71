'use strict';
// Making closures: the signature check, the conversions of the sizes, the
// Buffer handed back, and failures that must leave nothing behind.
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');
const c = require('./support/closures');
const { runChild } = require('./support/child');

const { bindings, pelmor } = t;
const fx = c.fixtureFunctions();
const fn = () => {};

test('Callback rejects every malformed signature with one Error', () => {
  const cif = c.binaryCif.cif;
  const cases = {
    'no arguments': [],
    'four arguments': [cif, 8, 2, fn],
    'six arguments': [cif, 8, 2, fn, fn, fn],
    'an ArrayBuffer as the cif': [new ArrayBuffer(32), 8, 2, fn, fn],
    'a number as the cif': [0x1000, 8, 2, fn, fn],
    'a string as the cif': ['cif', 8, 2, fn, fn],
    'null as the error function': [cif, 8, 2, null, fn],
    'null as the JavaScript function': [cif, 8, 2, fn, null],
    'an object as the JavaScript function': [cif, 8, 2, fn, {}],
    'undefined in both function slots': [cif, 8, 2, undefined, undefined],
  };
  for (const [name, args] of Object.entries(cases)) {
    assert.throws(() => bindings.Callback(...args), (error) => {
      assert.equal(Object.getPrototypeOf(error), Error.prototype, name);
      assert.equal(error.message, c.SIGNATURE, name);
      return true;
    }, name);
  }
});

test('the sizes are converted by ToNumber then ToInt32, as the Buffer lengths show', () => {
  const cases = [
    { sizes: ['8', '2'], lengths: [8, 16] },
    { sizes: [3.9, 2.9], lengths: [3, 16] },
    { sizes: [NaN, NaN], lengths: [0, 0] },
    { sizes: ['0x10', true], lengths: [16, 8] },
    { sizes: [{ valueOf: () => 12 }, [1]], lengths: [12, 8] },
    { sizes: [2 ** 32 + 4, 2 ** 32 + 1], lengths: [4, 8] },
  ];
  for (const { sizes, lengths } of cases) {
    let seen;
    const closure = bindings.Callback(c.binaryCif.cif, sizes[0], sizes[1], fn, (ret, args) => {
      seen = [ret.length, args.length];
    });
    fx.callHere(closure, 1, 2);
    assert.deepEqual(seen, lengths, `sizes ${String(sizes)}`);
  }
});

test('a failing size conversion propagates its exception', () => {
  const boom = new Error('valueOf failed');
  assert.throws(() => bindings.Callback(c.binaryCif.cif, Symbol('size'), 2, fn, fn), TypeError);
  assert.throws(() => bindings.Callback(c.binaryCif.cif, 8, { valueOf() { throw boom; } }, fn, fn),
    (error) => error === boom);
});

test('negative sizes are refused with an Error', () => {
  for (const sizes of [[-1, 2], [8, -1], ['-8', 0], [2 ** 31, 1]]) {
    assert.throws(() => bindings.Callback(c.binaryCif.cif, sizes[0], sizes[1], fn, fn),
      (error) => error instanceof Error && !(error instanceof TypeError)
        && error.message !== c.SIGNATURE, `sizes ${sizes}`);
  }
});

test('the closure Buffer is 8 bytes at its own code address', () => {
  const first = c.answering((a, b) => a * b);
  const second = c.answering((a, b) => a * b);
  assert.equal(first.length, 8);
  assert.equal(second.length, 8);
  assert.notEqual(pelmor.address(first), pelmor.address(second));
  assert.notEqual(pelmor.address(first), 0n);
  // The Buffer's data address is the entry point: ffi_call can call it.
  const { storage, avalue } = t.marshal(['int32', 'int32'], [6, 7]);
  const rvalue = Buffer.alloc(8);
  bindings.ffi_call(c.binaryCif.cif, first, rvalue, avalue);
  void storage;
  assert.equal(rvalue.readInt32LE(0), 42);
  assert.equal(fx.callHere(second, -3, 5), -15);
});

test('a cif with a bad ABI gives the libffi status and references neither function', async () => {
  const result = await runChild(`
    const { bindings } = t;
    const cif = t.prepCif('int32', ['int32', 'int32']);
    cif.cif.writeInt32LE(99, 0); // ffi_cif.abi
    const collected = new Set();
    const registry = new FinalizationRegistry((name) => collected.add(name));
    const outcomes = [];
    const attempt = (name, sizes, cifBuffer) => {
      const error = () => {};
      const js = () => {};
      registry.register(error, name + ' error');
      registry.register(js, name + ' js');
      try {
        bindings.Callback(cifBuffer, sizes[0], sizes[1], error, js);
        outcomes.push({ name, created: true });
      } catch (e) {
        outcomes.push({ name, message: e.message, status: Object.hasOwn(e, 'status') ? e.status : 'none',
          statusType: typeof e.status });
      }
    };
    attempt('bad abi', [8, 2], cif.cif);
    attempt('negative size', [-8, 2], t.prepCif('int32', []).cif);
    (async () => {
      for (let i = 0; i < 100 && collected.size < 4; i++) {
        globalThis.gc();
        await new Promise((resolve) => setImmediate(resolve));
      }
      console.log(JSON.stringify({ outcomes, collected: [...collected].sort(), FFI_BAD_ABI: bindings.FFI_BAD_ABI }));
    })();
  `, { args: ['--expose-gc'] });
  assert.equal(result.status, 0, result.stderr);
  const report = JSON.parse(result.stdout);
  assert.deepEqual(report.outcomes[0], {
    name: 'bad abi', message: 'ffi_prep_closure() Returned Error',
    status: report.FFI_BAD_ABI, statusType: 'number',
  });
  assert.equal(report.outcomes[1].status, 'none');
  assert.notEqual(report.outcomes[1].created, true);
  assert.deepEqual(report.collected,
    ['bad abi error', 'bad abi js', 'negative size error', 'negative size js']);
});
