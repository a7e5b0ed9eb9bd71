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
    { sizes: ['0x6', true], lengths: [6, 8] },
    { sizes: [{ valueOf: () => 5 }, [1]], lengths: [5, 8] },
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

// The JavaScript function's views of the return slot and of the argument
// pointers may not reach past what the native caller passes: a size one
// past the cif's refuses the closure, before any is made.
test('result sizes and argument counts past the cif are RangeErrors naming the parameter', () => {
  const large = t.structType(['int64', 'int64', 'int64']);
  const small = t.structType(['int8', 'int16', 'int8']);
  const cases = [
    { rtype: 'int32', args: ['int32', 'int32'], slot: 8 },
    { rtype: 'int8', args: [], slot: 8 },
    { rtype: 'void', args: ['pointer'], slot: 8 },
    { rtype: 'float', args: ['double', 'float', 'int64'], slot: 8 },
    { rtype: 'double', args: ['uint16'], slot: 8 },
    { rtype: large, args: ['pointer'], slot: 24 },
    { rtype: small, args: [small, large], slot: 6 },
  ];
  for (const { rtype, args, slot } of cases) {
    const prepared = t.prepCif(rtype, args);
    const name = `${typeof rtype === 'string' ? rtype : `struct of ${rtype.size}`}(${args.length} args)`;
    // The limits themselves are accepted.
    assert.equal(bindings.Callback(prepared.cif, slot, args.length, fn, fn).length, 8, name);
    const refused = {
      'result_size (argument 1)': [slot + 1, 0],
      'arg_count (argument 2)': [0, args.length + 1],
      'a far larger arg_count': [0, 100000],
    };
    for (const [what, sizes] of Object.entries(refused)) {
      const parameter = what.startsWith('a far') ? 'arg_count (argument 2)' : what;
      assert.throws(() => bindings.Callback(prepared.cif, sizes[0], sizes[1], fn, fn), (error) => {
        assert.equal(Object.getPrototypeOf(error), RangeError.prototype, `${name}: ${what}`);
        assert.match(error.message, /^Callback\(\): /, `${name}: ${what}`);
        assert.ok(error.message.includes(parameter), `${name}: ${what}: ${error.message}`);
        return true;
      }, `${name}: ${what}`);
    }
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
