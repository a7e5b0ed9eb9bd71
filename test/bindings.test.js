'use strict';
// The bindings object: every property in order with its value on this
// target, the address Buffers and what lies behind them.
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');

const { bindings, pelmor } = t;
const ALL_BITS = 0xffffffffffffffffn;
// A negative handle value as the 64-bit address it stands for.
const minus = (n) => ALL_BITS + 1n - BigInt(n);

const FUNCTION = Symbol('function');
const OBJECT = Symbol('object');
const address = (value) => ({ address: value });

const CALLS = [
  ['ffi_prep_cif', FUNCTION], ['ffi_prep_cif_var', FUNCTION],
  ['ffi_call', FUNCTION], ['ffi_call_async', FUNCTION],
];
const SIZES = (cif) => [
  ['FFI_ARG_SIZE', 8], ['FFI_SARG_SIZE', 8], ['FFI_TYPE_SIZE', 24], ['FFI_CIF_SIZE', cif],
];
const TAIL = [['FFI_TYPES', OBJECT], ['StaticFunctions', OBJECT], ['Callback', FUNCTION]];
const GLIBC_DLFCN = [
  ['RTLD_LAZY', 1], ['RTLD_NOW', 2], ['RTLD_LOCAL', 0], ['RTLD_GLOBAL', 256],
  ['RTLD_NOLOAD', 4], ['RTLD_NODELETE', 4096],
  ['RTLD_NEXT', address(ALL_BITS)], ['RTLD_DEFAULT', address(0n)],
];
const status = [['FFI_OK', 0], ['FFI_BAD_TYPEDEF', 1], ['FFI_BAD_ABI', 2]];

// Expected properties, in order, per `${process.platform}-${process.arch}`.
const EXPECTED = {
  // glibc with _GNU_SOURCE, libffi 3.4.4.
  'linux-x64': [
    ['version', '3.3'], ...CALLS, ...status,
    ['FFI_DEFAULT_ABI', 2], ['FFI_FIRST_ABI', 1], ['FFI_LAST_ABI', 5], ['FFI_UNIX64', 2],
    ...GLIBC_DLFCN, ...SIZES(32), ...TAIL,
  ],
  // glibc's generic dlfcn.h and libffi 3.4's aarch64 ffitarget.h: the enum
  // is FFI_FIRST_ABI, FFI_SYSV, FFI_WIN64, FFI_LAST_ABI with FFI_SYSV the
  // default, and ffi_cif has no extra fields off Apple and Windows. Checked
  // against Debian's arm64 libffi 3.4.4 and glibc 2.36 headers and the
  // cross-built module under qemu-user (npm run test:arm64).
  'linux-arm64': [
    ['version', '3.3'], ...CALLS, ...status,
    ['FFI_DEFAULT_ABI', 1], ['FFI_FIRST_ABI', 0], ['FFI_LAST_ABI', 3], ['FFI_SYSV', 1],
    ...GLIBC_DLFCN, ...SIZES(32), ...TAIL,
  ],
  'darwin-arm64': [
    ['version', '3.3'], ...CALLS, ...status,
    ['FFI_DEFAULT_ABI', 1], ['FFI_FIRST_ABI', 0], ['FFI_LAST_ABI', 2], ['FFI_SYSV', 1],
    ['RTLD_LAZY', 1], ['RTLD_NOW', 2], ['RTLD_LOCAL', 4], ['RTLD_GLOBAL', 8],
    ['RTLD_NOLOAD', 16], ['RTLD_NODELETE', 128], ['RTLD_FIRST', 256],
    ['RTLD_NEXT', address(minus(1))], ['RTLD_DEFAULT', address(minus(2))],
    ['RTLD_SELF', address(minus(3))], ['RTLD_MAIN_ONLY', address(minus(5))],
    ...SIZES(40), ...TAIL,
  ],
  'win32-x64': [
    ['version', '3.3'], ...CALLS, ...status,
    ['FFI_DEFAULT_ABI', 1], ['FFI_FIRST_ABI', 0], ['FFI_LAST_ABI', 3], ['FFI_WIN64', 1],
    ['RTLD_LAZY', 0], ['RTLD_NOW', 0], ['RTLD_LOCAL', 0], ['RTLD_GLOBAL', 0],
    ['RTLD_NEXT', address(0n)], ['RTLD_DEFAULT', address(0n)],
    ...SIZES(32), ...TAIL,
  ],
};

const TARGET = `${process.platform}-${process.arch}`;
const expected = EXPECTED[TARGET];
const LONG_IS_32_BITS = process.platform === 'win32';

// FFI_TYPES key -> the libffi descriptor symbol behind it, in order.
const TYPE_SYMBOLS = [
  ['void', 'ffi_type_void'], ['uint8', 'ffi_type_uint8'], ['int8', 'ffi_type_sint8'],
  ['uint16', 'ffi_type_uint16'], ['int16', 'ffi_type_sint16'],
  ['uint32', 'ffi_type_uint32'], ['int32', 'ffi_type_sint32'],
  ['uint64', 'ffi_type_uint64'], ['int64', 'ffi_type_sint64'],
  ['uchar', 'ffi_type_uint8'], ['char', 'ffi_type_sint8'],
  ['ushort', 'ffi_type_uint16'], ['short', 'ffi_type_sint16'],
  ['uint', 'ffi_type_uint32'], ['int', 'ffi_type_sint32'],
  ['float', 'ffi_type_float'], ['double', 'ffi_type_double'], ['pointer', 'ffi_type_pointer'],
  ['ulonglong', LONG_IS_32_BITS ? 'ffi_type_uint32' : 'ffi_type_uint64'],
  ['longlong', LONG_IS_32_BITS ? 'ffi_type_sint32' : 'ffi_type_sint64'],
];
const STATIC_KEYS = ['dlopen', 'dlclose', 'dlsym', 'dlerror', '_errno'];

// The address of a symbol in the process, looked up through the published
// dlsym with the default handle.
function lookup(name) {
  return pelmor.address(t.dlsym(bindings.RTLD_DEFAULT, pelmor.allocCString(name)));
}

function assertAddressBuffer(value, label) {
  assert.ok(Buffer.isBuffer(value), `${label} is a Buffer`);
  assert.equal(value.length, 0, `${label} has length 0`);
}

test('the bindings object of this target', { skip: !expected && `no table for ${TARGET}` }, async (s) => {
  await s.test('has exactly the expected keys, in order', () => {
    assert.deepEqual(Object.keys(bindings), expected.map(([key]) => key));
  });

  await s.test('every property has its value and kind', () => {
    for (const [key, want] of expected) {
      const value = bindings[key];
      if (want === FUNCTION) assert.equal(typeof value, 'function', key);
      else if (want === OBJECT) assert.equal(Object.getPrototypeOf(value), Object.prototype, key);
      else if (typeof want === 'object') {
        assertAddressBuffer(value, key);
        assert.equal(pelmor.address(value), want.address, key);
      } else {
        assert.equal(typeof value, typeof want, key);
        assert.equal(value, want, key);
      }
    }
  });

  await s.test('row 12 names the default ABI', () => {
    const [abiName] = expected[11];
    assert.equal(bindings[abiName], bindings.FFI_DEFAULT_ABI);
  });

  await s.test('properties are plain writable, enumerable, configurable data', () => {
    for (const key of Object.keys(bindings)) {
      const d = Object.getOwnPropertyDescriptor(bindings, key);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], key);
    }
  });
});

test('version is the string "3.3"', () => {
  assert.equal(bindings.version, '3.3');
  assert.equal(typeof bindings.version, 'string');
});

test('FFI_TYPES', async (s) => {
  await s.test('has 20 zero-length address Buffers in order', () => {
    assert.deepEqual(Object.keys(bindings.FFI_TYPES), TYPE_SYMBOLS.map(([key]) => key));
    for (const [key] of TYPE_SYMBOLS) assertAddressBuffer(bindings.FFI_TYPES[key], key);
  });

  await s.test("each is at the address of libffi's descriptor", {
    skip: process.platform === 'win32' && 'libffi is linked into the module; RTLD_DEFAULT does not reach it',
  }, () => {
    for (const [key, symbol] of TYPE_SYMBOLS) {
      const want = lookup(symbol);
      assert.notEqual(want, 0n, `${symbol} found`);
      assert.equal(pelmor.address(bindings.FFI_TYPES[key]), want, key);
    }
  });

  await s.test('aliases share an address and the others are distinct', () => {
    const byDescriptor = new Map();
    for (const [key, symbol] of TYPE_SYMBOLS) {
      const at = pelmor.address(bindings.FFI_TYPES[key]);
      if (byDescriptor.has(symbol)) assert.equal(at, byDescriptor.get(symbol), `${key} aliases ${symbol}`);
      else byDescriptor.set(symbol, at);
    }
    assert.equal(new Set(byDescriptor.values()).size, byDescriptor.size);
  });

  await s.test('the descriptors read as libffi laid them out', () => {
    // ffi_type: size_t size; unsigned short alignment; unsigned short type.
    const cases = [['int32', 4, 10], ['double', 8, 3], ['uint8', 1, 5], ['pointer', t.POINTER_SIZE, 14]];
    for (const [key, size, type] of cases) {
      const view = pelmor.view(pelmor.address(bindings.FFI_TYPES[key]), bindings.FFI_TYPE_SIZE);
      assert.equal(view.readBigUInt64LE(0), BigInt(size), `${key} size`);
      assert.equal(view.readUInt16LE(10), type, `${key} type code`);
    }
  });
});

test('StaticFunctions', async (s) => {
  await s.test('has the five entries in order, each a zero-length address Buffer', () => {
    assert.deepEqual(Object.keys(bindings.StaticFunctions), STATIC_KEYS);
    for (const key of STATIC_KEYS) {
      assertAddressBuffer(bindings.StaticFunctions[key], key);
      assert.notEqual(pelmor.address(bindings.StaticFunctions[key]), 0n, key);
    }
  });

  await s.test("the loader functions are the process's own", {
    skip: (process.platform === 'win32' && "the Windows entries are the module's emulation")
      || (process.versions.bun !== undefined && "Bun's executable is not position-independent and "
        + 'refers to the loader functions by older symbol versions: the default lookup gives its own stubs for them'),
  }, () => {
    for (const key of ['dlopen', 'dlclose', 'dlsym', 'dlerror']) {
      assert.equal(pelmor.address(bindings.StaticFunctions[key]), lookup(key), key);
    }
  });

  await s.test("_errno gives the calling thread's errno", () => {
    const setErrno = t.fixture().func('fixture_set_errno', 'int32', ['int32']);
    for (const value of [0, 2, 34, 1234]) {
      setErrno(value);
      assert.equal(t.errno(), value);
    }
  });
});
