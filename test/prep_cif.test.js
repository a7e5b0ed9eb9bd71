'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');

const { bindings, pelmor, POINTER_SIZE } = t;
const { FFI_TYPES, FFI_OK, FFI_BAD_TYPEDEF, FFI_BAD_ABI, FFI_DEFAULT_ABI } = bindings;

// ffi_cif begins { ffi_abi abi; unsigned nargs; ffi_type **arg_types; ffi_type *rtype; ... }
// in every libffi port we build for; the pointer offsets assume 64-bit pointers.
const cifLayoutKnown = POINTER_SIZE === 8 && ['x64', 'arm64'].includes(process.arch);
const cifField = {
  abi: (cif) => cif.readInt32LE(0),
  nargs: (cif) => cif.readUInt32LE(4),
  argTypes: (cif) => pelmor.address(pelmor.readPointer(cif, 8)),
  rtype: (cif) => pelmor.address(pelmor.readPointer(cif, 16)),
};

const GARBAGE = 0xa5;
const garbageCif = () => Buffer.alloc(bindings.FFI_CIF_SIZE, GARBAGE);
const untouched = (cif) => cif.every((byte) => byte === GARBAGE);

// Two int32 arguments; `bad` is an FFI_TYPE_STRUCT without elements, which
// libffi rejects with FFI_BAD_TYPEDEF as soon as it looks at it.
const rtype = FFI_TYPES.int32;
const atypes = t.pointerArray([FFI_TYPES.int32, FFI_TYPES.int32]);
const badStruct = Buffer.alloc(bindings.FFI_TYPE_SIZE);
badStruct.writeUInt16LE(13, POINTER_SIZE + 2);
const badFirstArg = t.pointerArray([badStruct, FFI_TYPES.int32]);

// A number-like value that records when ToNumber reads it.
function spy(log, name, value = 0) {
  return { valueOf() { log.push(name); return value; } };
}

function throwsTypeError(fn, message) {
  assert.throws(fn, (error) => {
    assert.equal(error.constructor, TypeError);
    assert.equal(error.message, message);
    return true;
  });
}

test('ffi_prep_cif: argument errors are reported before any conversion, cif untouched', () => {
  const cases = [
    ['no arguments', () => [], 'cif'],
    ['cif a string', () => ['cif', 2, rtype, atypes, 0], 'cif'],
    ['cif an ArrayBuffer', (cif) => [cif.buffer, 2, rtype, atypes, 0], 'cif'],
    ['cif alone', (cif) => [cif], 'rtype'],
    ['rtype a number', (cif, n) => [cif, n, 5, atypes, n], 'rtype'],
    ['rtype and atypes both wrong', (cif, n) => [cif, n, {}, 'x', n], 'rtype'],
    ['atypes a number', (cif, n) => [cif, n, rtype, 5, n], 'atypes'],
    ['atypes a string', (cif, n) => [cif, n, rtype, 'atypes', n], 'atypes'],
    ['atypes missing', (cif, n) => [cif, n, rtype], 'atypes'],
    ['atypes null', (cif, n) => [cif, n, rtype, null, n], 'atypes'],
  ];
  for (const [name, args, which] of cases) {
    const cif = garbageCif();
    const log = [];
    throwsTypeError(() => bindings.ffi_prep_cif(...args(cif, spy(log, 'count'))),
      `prepCif(): Buffer required as ${which} arg`);
    assert.ok(untouched(cif), name);
    assert.deepEqual(log, [], `${name}: no conversion ran`);
  }
});

test('ffi_prep_cif_var: argument errors are reported before any conversion, cif untouched', () => {
  const cases = [
    ['no arguments', () => [], 'cif'],
    ['cif a number', () => [1, 1, 2, rtype, atypes, 0], 'cif'],
    ['cif alone', (cif) => [cif], 'rtype'],
    ['rtype a number', (cif, n) => [cif, n, n, 5, atypes, n], 'rtype'],
    ['rtype a string', (cif, n) => [cif, n, n, 'rtype', atypes, n], 'rtype'],
    ['atypes a number', (cif, n) => [cif, n, n, rtype, 5, n], 'atypes'],
    ['atypes missing', (cif, n) => [cif, n, n, rtype], 'atypes'],
    ['atypes a Buffer in the wrong slot', (cif, n) => [cif, n, atypes, rtype, n], 'atypes'],
  ];
  for (const [name, args, which] of cases) {
    const cif = garbageCif();
    const log = [];
    throwsTypeError(() => bindings.ffi_prep_cif_var(...args(cif, spy(log, 'count'))),
      `prepCifVar(): Buffer required as ${which} arg`);
    assert.ok(untouched(cif), name);
    assert.deepEqual(log, [], `${name}: no conversion ran`);
  }
});

test('counts are read by ToNumber then ToUint32; libffi gets exactly that value', { skip: !cifLayoutKnown }, () => {
  const cases = [
    ['"2"', '2', atypes, FFI_OK, 2],
    ['2.9', 2.9, atypes, FFI_OK, 2],
    ['omitted', undefined, badFirstArg, FFI_OK, 0],
    ['NaN', NaN, badFirstArg, FFI_OK, 0],
    ['2^32 + 1', 2 ** 32 + 1, atypes, FFI_OK, 1],
    // libffi records 2^32 - 1 and stops at the bad first argument type.
    ['-1', -1, badFirstArg, FFI_BAD_TYPEDEF, 2 ** 32 - 1],
  ];
  for (const [name, nargs, args, status, recorded] of cases) {
    const cif = garbageCif();
    assert.equal(bindings.ffi_prep_cif(cif, nargs, rtype, args, FFI_DEFAULT_ABI), status, name);
    assert.equal(cifField.nargs(cif), recorded, name);
    assert.equal(cifField.argTypes(cif), pelmor.address(args), name);
    assert.equal(cifField.rtype(cif), pelmor.address(rtype), name);
    assert.equal(cifField.abi(cif), FFI_DEFAULT_ABI, name);

    const cifVar = garbageCif();
    assert.equal(bindings.ffi_prep_cif_var(cifVar, 0, nargs, rtype, args, FFI_DEFAULT_ABI), status, `var ${name}`);
    assert.equal(cifField.nargs(cifVar), recorded, `var ${name}`);
  }
});

test('the ABI is read by ToNumber then ToInt32; an omitted ABI returns FFI_BAD_ABI', { skip: !cifLayoutKnown }, () => {
  const cases = [
    ['omitted', undefined, FFI_BAD_ABI],
    ['0', 0, FFI_BAD_ABI],
    ['-1', -1, FFI_BAD_ABI],
    ['a string', String(FFI_DEFAULT_ABI), FFI_OK],
    ['a fraction', FFI_DEFAULT_ABI + 0.7, FFI_OK],
    ['modulo 2^32', 2 ** 32 + FFI_DEFAULT_ABI, FFI_OK],
  ];
  for (const [name, abi, status] of cases) {
    const cif = garbageCif();
    const args = abi === undefined ? [cif, 2, rtype, atypes] : [cif, 2, rtype, atypes, abi];
    assert.equal(bindings.ffi_prep_cif(...args), status, name);
    if (status === FFI_OK) assert.equal(cifField.abi(cif), FFI_DEFAULT_ABI, name);
    else assert.ok(untouched(cif), `${name}: libffi rejects the ABI before writing`);

    const cifVar = garbageCif();
    const argsVar = abi === undefined ? [cifVar, 2, 2, rtype, atypes] : [cifVar, 2, 2, rtype, atypes, abi];
    assert.equal(bindings.ffi_prep_cif_var(...argsVar), status, `var ${name}`);
  }
});

test('statuses beyond the exported three pass through as numbers', () => {
  // A float in the variadic part is FFI_BAD_ARGTYPE (3) in libffi 3.4.
  const cif = garbageCif();
  const types = t.pointerArray([FFI_TYPES.int32, FFI_TYPES.float]);
  assert.equal(bindings.ffi_prep_cif_var(cif, 1, 2, rtype, types, FFI_DEFAULT_ABI), 3);
});

test('a count or ABI whose conversion throws reaches the caller; libffi is not called', () => {
  const boom = new Error('valueOf failed');
  const throwing = { valueOf() { throw boom; } };
  const cases = [
    ['Symbol nargs', (c) => bindings.ffi_prep_cif(c, Symbol('n'), rtype, atypes, FFI_DEFAULT_ABI), TypeError],
    ['BigInt nargs', (c) => bindings.ffi_prep_cif(c, 2n, rtype, atypes, FFI_DEFAULT_ABI), TypeError],
    ['Symbol abi', (c) => bindings.ffi_prep_cif(c, 2, rtype, atypes, Symbol('abi')), TypeError],
    ['throwing nargs', (c) => bindings.ffi_prep_cif(c, throwing, rtype, atypes, FFI_DEFAULT_ABI), boom],
    ['Symbol nfixedargs', (c) => bindings.ffi_prep_cif_var(c, Symbol('n'), 2, rtype, atypes, FFI_DEFAULT_ABI), TypeError],
    ['Symbol ntotalargs', (c) => bindings.ffi_prep_cif_var(c, 2, Symbol('n'), rtype, atypes, FFI_DEFAULT_ABI), TypeError],
    ['throwing abi (var)', (c) => bindings.ffi_prep_cif_var(c, 2, 2, rtype, atypes, throwing), boom],
  ];
  for (const [name, call, expected] of cases) {
    const cif = garbageCif();
    if (expected === TypeError) {
      assert.throws(() => call(cif), (e) => e.constructor === TypeError && /convert|conversion/i.test(e.message), name);
    } else {
      assert.throws(() => call(cif), (e) => e === expected, name);
    }
    assert.ok(untouched(cif), name);
  }
});

test('conversions run in argument order and stop at the first that throws', () => {
  const cases = [
    [(s, x) => bindings.ffi_prep_cif(garbageCif(), s('nargs', 2), rtype, atypes, s('abi', FFI_DEFAULT_ABI)),
      ['nargs', 'abi']],
    [(s, x) => bindings.ffi_prep_cif(garbageCif(), x('nargs'), rtype, atypes, s('abi')), ['nargs']],
    [(s, x) => bindings.ffi_prep_cif_var(garbageCif(), s('nfixed', 2), s('ntotal', 2), rtype, atypes, s('abi', FFI_DEFAULT_ABI)),
      ['nfixed', 'ntotal', 'abi']],
    [(s, x) => bindings.ffi_prep_cif_var(garbageCif(), s('nfixed'), x('ntotal'), rtype, atypes, s('abi')), ['nfixed', 'ntotal']],
    [(s, x) => bindings.ffi_prep_cif_var(garbageCif(), x('nfixed'), s('ntotal'), rtype, atypes, s('abi')), ['nfixed']],
  ];
  for (const [call, order] of cases) {
    const log = [];
    const s = (name, value) => spy(log, name, value);
    const x = (name) => ({ valueOf() { log.push(name); throw new Error(`stop at ${name}`); } });
    let result;
    try { result = call(s, x); } catch (error) { result = error; }
    assert.deepEqual(log, order);
    if (result instanceof Error) assert.equal(result.message, `stop at ${order.at(-1)}`);
    else assert.equal(result, FFI_OK);
  }
});

test('arguments after the last are ignored and never converted', () => {
  const log = [];
  const cif = garbageCif();
  assert.equal(bindings.ffi_prep_cif(cif, 2, rtype, atypes, FFI_DEFAULT_ABI, spy(log, 'extra'), Symbol('x')), FFI_OK);
  assert.equal(bindings.ffi_prep_cif_var(garbageCif(), 2, 2, rtype, atypes, FFI_DEFAULT_ABI, spy(log, 'extra')), FFI_OK);
  assert.deepEqual(log, []);
});
