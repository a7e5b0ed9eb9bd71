'use strict';
// The bindings object of the Windows x64 build: 25 properties in order,
// the emulation's dynamic-loading constants, and `long` at 32 bits.
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');

const { bindings, pelmor } = t;
const skip = !(process.platform === 'win32' && process.arch === 'x64') &&
  'the Windows x64 build only';

// libffi's Win64 ABIs: FFI_WIN64 = 1, FFI_GNUW64 = 2. Its headers make the
// default FFI_WIN64 for MSVC and FFI_GNUW64 for GCC (mingw-w64); the two
// differ only in how long double is passed.
function expectedDefaultAbi() {
  const builtWithMsvc = t.fixture().func('fixture_built_with_msvc', 'int32', [])();
  return builtWithMsvc ? 1 : 2;
}

test('the Windows bindings object: every property in order with its value', { skip }, () => {
  const fn = Symbol('function');
  const addr = Symbol('address Buffer');
  const expected = [
    ['version', '3.3'],
    ['ffi_prep_cif', fn], ['ffi_prep_cif_var', fn], ['ffi_call', fn], ['ffi_call_async', fn],
    ['FFI_OK', 0], ['FFI_BAD_TYPEDEF', 1], ['FFI_BAD_ABI', 2],
    ['FFI_DEFAULT_ABI', expectedDefaultAbi()], ['FFI_FIRST_ABI', 0], ['FFI_LAST_ABI', 3],
    ['FFI_WIN64', 1],
    ['RTLD_LAZY', 0], ['RTLD_NOW', 0], ['RTLD_LOCAL', 0], ['RTLD_GLOBAL', 0],
    ['RTLD_NEXT', addr], ['RTLD_DEFAULT', addr],
    ['FFI_ARG_SIZE', 8], ['FFI_SARG_SIZE', 8], ['FFI_TYPE_SIZE', 24], ['FFI_CIF_SIZE', 32],
    ['FFI_TYPES', Object], ['StaticFunctions', Object], ['Callback', fn],
  ];
  assert.deepEqual(Object.keys(bindings), expected.map(([key]) => key));
  for (const [key, value] of expected) {
    const actual = bindings[key];
    if (value === fn) assert.equal(typeof actual, 'function', key);
    else if (value === addr) assert.ok(Buffer.isBuffer(actual) && actual.length === 0, key);
    else if (value === Object) assert.equal(Object.getPrototypeOf(actual), Object.prototype, key);
    else assert.equal(actual, value, key);
  }
  assert.equal(pelmor.address(bindings.RTLD_NEXT), 0n);
  assert.equal(pelmor.address(bindings.RTLD_DEFAULT), 0n);
});

test('FFI_TYPES on Windows: long is 32-bit, so ulonglong and longlong are the 32-bit descriptors', { skip }, () => {
  const { FFI_TYPES } = bindings;
  const same = [
    ['ulonglong', 'uint32'], ['longlong', 'int32'], ['uchar', 'uint8'], ['char', 'int8'],
    ['ushort', 'uint16'], ['short', 'int16'], ['uint', 'uint32'], ['int', 'int32'],
  ];
  for (const [alias, base] of same) {
    assert.equal(pelmor.address(FFI_TYPES[alias]), pelmor.address(FFI_TYPES[base]), alias);
  }
  assert.notEqual(pelmor.address(FFI_TYPES.ulonglong), pelmor.address(FFI_TYPES.uint64));
  assert.equal(Object.keys(FFI_TYPES).length, 20);
  for (const [key, buffer] of Object.entries(FFI_TYPES)) {
    assert.ok(Buffer.isBuffer(buffer) && buffer.length === 0 && pelmor.address(buffer) !== 0n, key);
  }
  // The descriptor libffi uses for 32-bit integers: size 4, FFI_TYPE_UINT32 (9).
  const descriptor = pelmor.view(pelmor.address(FFI_TYPES.ulonglong), t.bindings.FFI_TYPE_SIZE);
  assert.equal(descriptor.readBigUInt64LE(0), 4n);
  assert.equal(descriptor.readUInt16LE(10), 9);
});

test('StaticFunctions on Windows: the emulation and the errno reader, as address Buffers', { skip }, () => {
  const { StaticFunctions } = bindings;
  assert.deepEqual(Object.keys(StaticFunctions), ['dlopen', 'dlclose', 'dlsym', 'dlerror', '_errno']);
  const addresses = Object.values(StaticFunctions).map((b) => {
    assert.ok(Buffer.isBuffer(b) && b.length === 0);
    return pelmor.address(b);
  });
  assert.equal(new Set(addresses).size, 5);
  assert.ok(addresses.every((a) => a !== 0n));
});
