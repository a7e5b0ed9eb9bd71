'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');

const { bindings, pelmor } = t;
const lib = t.fixture();

const { cifFor } = t;

// A prepared call of `uint32_t fixture_count_call(void)`, whose result is the
// fixture's call count: a rejected call must leave the count alone.
function counterCall() {
  const cif = cifFor('uint32', []);
  const fn = lib.symbol('fixture_count_call');
  const rvalue = Buffer.alloc(16, 0xa5);
  return { args: [cif, fn, rvalue, t.pointerArray([])], rvalue };
}
const callCount = lib.func('fixture_call_count', 'uint32', []);

test('ffi_call: every argument error throws the one TypeError and calls nothing', () => {
  const { args, rvalue } = counterCall();
  const before = callCount();
  const notBuffers = ['buffer', 7, null, undefined, {}, new ArrayBuffer(8)];
  const cases = [[], args.slice(0, 3)];
  for (let position = 0; position < 4; position++) {
    for (const value of notBuffers) cases.push(args.map((a, i) => (i === position ? value : a)));
  }
  for (const callArgs of cases) {
    assert.throws(() => bindings.ffi_call(...callArgs), (error) => {
      assert.equal(error.constructor, TypeError);
      assert.equal(error.message, 'ffi_call() requires 4 Buffer arguments!');
      return true;
    });
  }
  assert.equal(callCount(), before);
  assert.ok(rvalue.every((byte) => byte === 0xa5));
});

test('ffi_call returns undefined, ignores extra arguments and leaves the result in rvalue', () => {
  const { args, rvalue } = counterCall();
  const before = callCount();
  assert.equal(bindings.ffi_call(...args, 'extra', Symbol('ignored')), undefined);
  assert.equal(rvalue.readUInt32LE(0), before + 1);
  assert.equal(callCount(), before + 1);
});

// Extremes of every built-in type, through an identity function: the value
// goes in as an argument and comes back as the result.
const EXTREMES = {
  uint8: [0, 255],
  int8: [-128, 127, -1],
  uint16: [0, 65535],
  int16: [-32768, 32767, -1],
  uint32: [0, 2 ** 32 - 1],
  int32: [-(2 ** 31), 2 ** 31 - 1, -1],
  uint64: [0n, 2n ** 64n - 1n],
  int64: [-(2n ** 63n), 2n ** 63n - 1n],
  float: [-3.4028234663852886e38, 1.401298464324817e-45, -0, NaN, Infinity],
  double: [Number.MAX_VALUE, -Number.MIN_VALUE, -0, NaN, -Infinity],
};

test('every built-in type passes as argument and result at its extremes', () => {
  for (const [type, values] of Object.entries(EXTREMES)) {
    assert.ok(bindings.FFI_TYPES[type]);
    const identity = lib.func(`fixture_identity_${type}`, type, [type]);
    for (const value of values) assert.equal(identity(value), value, `${type} ${value}`);
  }
  const identity = lib.func('fixture_identity_pointer', 'pointer', ['pointer']);
  for (const address of [0n, 0xdeadbeefcafen, 2n ** 64n - 16n]) {
    assert.equal(pelmor.address(identity(pelmor.view(address))), address);
  }
});

test('an integral result narrower than a register fills a whole ffi_arg', { skip: bindings.FFI_ARG_SIZE !== 8 }, () => {
  for (const [type, values] of Object.entries(EXTREMES)) {
    if (!/int(8|16|32)$/.test(type)) continue;
    const cif = cifFor(type, [type]);
    const fn = lib.symbol(`fixture_identity_${type}`);
    for (const value of values) {
      const { storage, avalue } = t.marshal([type], [value]);
      const rvalue = Buffer.alloc(16, 0xa5);
      bindings.ffi_call(cif, fn, rvalue, avalue);
      void storage;
      const slot = type.startsWith('u') ? rvalue.readBigUInt64LE(0) : rvalue.readBigInt64LE(0);
      assert.equal(slot, BigInt(value), `${type} ${value}`);
      assert.ok(rvalue.subarray(8).every((byte) => byte === 0xa5), `${type}: only the ffi_arg is written`);
    }
  }
});

test('eleven mixed arguments, some on the stack, arrive intact', () => {
  const types = ['int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'int64', 'uint64', 'float', 'double', 'pointer'];
  const record = lib.func('fixture_record_mixed', 'void', types);
  const out = Buffer.alloc(48, 0xa5);
  record(-128, 255, -32768, 65535, -(2 ** 31), 2 ** 32 - 1, -(2n ** 63n), 2n ** 64n - 1n, 0.5, -1e300, out);
  assert.deepEqual(
    [out.readInt8(0), out.readUInt8(1), out.readInt16LE(2), out.readUInt16LE(4), out.readInt32LE(8),
      out.readUInt32LE(12), out.readBigInt64LE(16), out.readBigUInt64LE(24), out.readFloatLE(32), out.readDoubleLE(40)],
    [-128, 255, -32768, 65535, -(2 ** 31), 2 ** 32 - 1, -(2n ** 63n), 2n ** 64n - 1n, 0.5, -1e300]);
});

test('structures pass and return by value; libffi completes their size and alignment', () => {
  const small = t.structType(['int8', 'int32', 'double']);
  const large = t.structType(['int64', 'int64', 'int64']);
  const alignment = (type) => type.ffiType.readUInt16LE(t.POINTER_SIZE);
  assert.equal(small.size, 0);
  const make = lib.func('fixture_small_make', small, ['int8', 'int32', 'double']);
  const sum = lib.func('fixture_small_sum', 'double', [small]);
  const rotate = lib.func('fixture_large_rotate', large, [large]);
  assert.deepEqual([small.size, alignment(small)], [16, 8]);
  assert.deepEqual([large.size, alignment(large)], [24, 8]);

  const made = make(-7, 2 ** 31 - 1, 0.25);
  assert.deepEqual([made.readInt8(0), made.readInt32LE(4), made.readDoubleLE(8)], [-7, 2 ** 31 - 1, 0.25]);
  assert.equal(sum(made), -7 + (2 ** 31 - 1) + 0.25);

  const input = Buffer.alloc(24);
  [1n, -2n, 2n ** 62n].forEach((v, i) => input.writeBigInt64LE(v, i * 8));
  const rotated = rotate(input);
  assert.deepEqual([0, 8, 16].map((o) => rotated.readBigInt64LE(o)), [-2n, 2n ** 62n, 1n]);
});

test('variadic calls through ffi_prep_cif_var: a fixture function and libc snprintf', () => {
  const sum = lib.func('fixture_variadic_sum', 'double', ['int32', 'int32', 'int32', 'int32', 'double', 'double'],
    { variadicFixed: 2 });
  assert.equal(sum(2, 2, 3, -4, 0.5, 0.125), 3 - 4 + 0.5 + 0.125);

  const snprintfName = process.platform === 'win32' ? '_snprintf' : 'snprintf';
  const snprintf = t.libc().func(snprintfName, 'int32', ['pointer', 'uint64', 'pointer', 'int32', 'double', 'pointer'],
    { variadicFixed: 3 });
  const out = Buffer.alloc(64, 0xff);
  const length = snprintf(out, 64, pelmor.allocCString('%d|%.3f|%s'), -42, 2.5, pelmor.allocCString('text'));
  assert.equal(pelmor.readCString(out), '-42|2.500|text');
  assert.equal(length, '-42|2.500|text'.length);
});

test('errno set by a native function is read back through StaticFunctions._errno', () => {
  const setErrno = lib.func('fixture_set_errno', 'int32', ['int32']);
  for (const value of [33, 34]) {
    assert.equal(setErrno(value), -1);
    assert.equal(t.errno(), value);
  }
});

test('the dlopen family through ffi_call', () => {
  const handle = t.dlopen(pelmor.allocCString(t.fixturePath()), bindings.RTLD_NOW);
  assert.ok(!pelmor.isNull(handle));
  const add = t.func(t.dlsym(handle, pelmor.allocCString('fixture_add')), 'int32', ['int32', 'int32']);
  assert.equal(add(2 ** 31 - 1, 1), -(2 ** 31));
  assert.equal(t.dlclose(handle), 0);

  // The POSIX loader names what is missing; the Windows build's own dlerror
  // gives the system code (126: module not found, 127: procedure not found).
  const onWindows = process.platform === 'win32';
  const missingFile = '/nonexistent/libvantrel_missing.so';
  assert.ok(pelmor.isNull(t.dlopen(pelmor.allocCString(missingFile), bindings.RTLD_NOW)));
  assert.match(t.lastError(), onWindows ? /^Win32 error 126$/ : /libvantrel_missing\.so/);
  assert.equal(t.lastError(), null);

  assert.ok(pelmor.isNull(t.dlsym(lib.handle, pelmor.allocCString('fixture_no_such_symbol'))));
  assert.match(t.lastError(), onWindows ? /^Win32 error 127$/ : /fixture_no_such_symbol/);
  assert.equal(t.lastError(), null);

  // dlopen(NULL) reaches the C runtime's symbols on POSIX; on Windows it is
  // the executable, whose exports hold none (windows_loader.test.js covers it).
  const self = onWindows ? t.libc().handle : t.dlopen(null, bindings.RTLD_NOW);
  const strlen = t.func(t.dlsym(self, pelmor.allocCString('strlen')), 'uint64', ['pointer']);
  assert.equal(strlen(pelmor.allocCString('hello')), 5n);
});

test('a C++ exception escaping a synchronous call becomes a JavaScript Error', () => {
  const runtimeError = lib.func('fixture_throw_runtime_error', 'int32', ['pointer']);
  const throwInt = lib.func('fixture_throw_int', 'int32', []);
  const cases = [
    { name: 'std::runtime_error', call: () => runtimeError(pelmor.allocCString('thrown in C++')), message: 'thrown in C++' },
    { name: 'throw 42', call: () => throwInt(), message: 'native call threw a non-standard exception' },
  ];
  for (const { name, call, message } of cases) {
    assert.throws(call, (error) => {
      assert.equal(error.constructor, Error, name);
      assert.equal(error.message, message, name);
      return true;
    });
  }
  assert.equal(lib.func('fixture_add', 'int32', ['int32', 'int32'])(1, 2), 3);
});
