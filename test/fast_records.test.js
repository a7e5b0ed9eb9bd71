'use strict';
// What the fast object publishes of libffi's layouts and records: the call
// storage for a cif, structure and union records, the layout libffi
// computed for a record, call interfaces, the target's C ABI, and the
// widening of a fast closure's narrow integer results.
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');

const { bindings, pelmor } = t;
const { FFI_TYPES } = bindings;
const fast = bindings[Symbol.for('vantrel.fast')];
const WINDOWS = process.platform === 'win32';

test('call storage: a result slot for a whole ffi_arg, then 16-aligned slots that hold each argument', () => {
  const large = t.structType(['int64', 'int64', 'int64', 'double']);
  const odd = t.structType(['int8', 'int16', 'int8']);
  const signatures = [
    ['void', []],
    ['int8', ['int8', 'int8']],
    ['float', ['float', 'double', 'int64', 'pointer', 'uint16']],
    [large, [odd, 'int32', large, 'int8']],
  ];
  for (const [rtype, argTypes] of signatures) {
    const prepared = t.prepCif(rtype, argTypes);
    const layout = fast.storageLayout(prepared.cif);
    const label = `${rtype.size ?? rtype} (${argTypes.map((a) => a.size ?? a)})`;
    assert.equal(layout.result, 0, label);
    assert.equal(layout.resultSize % 16, 0, label);
    assert.ok(layout.resultSize >= Math.max(bindings.FFI_ARG_SIZE, t.sizeOf(rtype) || 0), label);
    assert.equal(layout.arguments.length, argTypes.length, label);
    let end = layout.resultSize;
    argTypes.forEach((type, i) => {
      const at = layout.arguments[i];
      assert.ok(at % 16 === 0 && at >= end, `${label}: argument ${i + 1} at ${at}`);
      end = at + t.sizeOf(type);
    });
    assert.ok(layout.size % 16 === 0 && layout.size >= end, label);
  }
});

test('structure records: libffi lays them out when a cif is prepared, and calls pass them', () => {
  const mixed = fast.structType([FFI_TYPES.int32, FFI_TYPES.double]);
  assert.deepEqual(fast.typeLayout(mixed), { size: 0, alignment: 0 });
  const nested = fast.structType([mixed, FFI_TYPES.int8]);
  const cif = fast.cif(FFI_TYPES.double, [mixed], bindings.FFI_DEFAULT_ABI);
  assert.ok(Buffer.isBuffer(cif));
  assert.deepEqual(fast.typeLayout(mixed), { size: 16, alignment: 8 });
  assert.ok(Buffer.isBuffer(fast.cif(nested, [], bindings.FFI_DEFAULT_ABI)));
  assert.deepEqual(fast.typeLayout(nested), { size: 24, alignment: 8 });
  assert.deepEqual(fast.typeLayout(FFI_TYPES.int16), { size: 2, alignment: 2 });
  // double echo_mixed_sum(struct echo_mixed { int32_t i; double d; })
  const argument = Buffer.alloc(16);
  argument.writeInt32LE(3, 0);
  argument.writeDoubleLE(0.25, 8);
  const rvalue = Buffer.alloc(16);
  bindings.ffi_call(cif, t.fixture().symbol('echo_mixed_sum'), rvalue, t.pointerArray([argument]));
  assert.equal(rvalue.readDoubleLE(0), 3.25);
});

test('union records: their size in units of float, double or an integer of their alignment', () => {
  const cases = [
    [[8, 4, 32], 4], [[16, 8, 64], 8], [[12, 4, 0], 4], [[6, 2, 0], 2], [[3, 1, 0], 1], [[16, 8, 0], 8],
  ];
  for (const [args, unit] of cases) {
    const record = fast.unionType(...args);
    assert.ok(Buffer.isBuffer(fast.cif(record, [], bindings.FFI_DEFAULT_ABI)), `${args}`);
    assert.deepEqual(fast.typeLayout(record), { size: args[0], alignment: unit }, `${args}`);
  }
});

test('variadic cifs, and libffi refusing a signature', () => {
  const cif = fast.cif(FFI_TYPES.double, [FFI_TYPES.int32, FFI_TYPES.double, FFI_TYPES.double],
    bindings.FFI_DEFAULT_ABI, 1);
  assert.ok(Buffer.isBuffer(cif));
  // double echo_sum_doubles(int count, ...)
  const values = [2, 1.5, 2.25];
  const storage = values.map((value, i) => {
    const slot = Buffer.alloc(8);
    if (i === 0) slot.writeInt32LE(value, 0); else slot.writeDoubleLE(value, 0);
    return slot;
  });
  const rvalue = Buffer.alloc(16);
  bindings.ffi_call(cif, t.fixture().symbol('echo_sum_doubles'), rvalue, t.pointerArray(storage));
  assert.equal(rvalue.readDoubleLE(0), 3.75);
  assert.equal(fast.cif(fast.structType([]), [], bindings.FFI_DEFAULT_ABI), bindings.FFI_BAD_TYPEDEF);
  assert.equal(fast.cif(FFI_TYPES.void, [], -1), bindings.FFI_BAD_ABI);
});

test('the records\' functions reject bad arguments before building anything', () => {
  const abi = bindings.FFI_DEFAULT_ABI;
  const cases = [
    [() => fast.structType(), TypeError, 'structType: parameter 1 (elements): expected an array of ffi_type records, got undefined'],
    [() => fast.structType([FFI_TYPES.int8, 'int8']), TypeError,
      'structType: parameter 1 (elements): expected an ffi_type record (a Buffer), got string'],
    [() => fast.structType([pelmor.NULL]), RangeError, 'structType: parameter 1 (elements): a Buffer at address 0 is not an ffi_type'],
    [() => fast.unionType('8', 4, 0), TypeError, 'unionType: parameter 1 (size): expected a number, got string'],
    [() => fast.unionType(8, 16, 0), RangeError, 'unionType: parameter 2 (alignment): expected a whole number from 0 to 8'],
    [() => fast.unionType(8, 3, 0), RangeError, 'unionType: parameter 2 (alignment): expected 1, 2, 4 or 8'],
    [() => fast.unionType(8, 4, 16), RangeError, 'unionType: parameter 3 (floatBits): expected 0, 32 or 64'],
    [() => fast.unionType(6, 4, 0), RangeError, 'unionType: parameter 1 (size): not a multiple of its unit, 4 bytes'],
    [() => fast.unionType(1.5, 1, 0), RangeError, 'unionType: parameter 1 (size): expected a whole number from 0 to 4294967295'],
    [() => fast.typeLayout({}), TypeError, 'typeLayout: parameter 1 (record): expected an ffi_type record (a Buffer), got object'],
    [() => fast.cif(FFI_TYPES.void, [], '2'), TypeError, 'cif: parameter 3 (abi): expected a number, got string'],
    [() => fast.cif(FFI_TYPES.void, null, abi), TypeError, 'cif: parameter 2 (atypes): expected an array of ffi_type records, got null'],
    [() => fast.cif(null, [], abi), TypeError, 'cif: parameter 1 (rtype): expected an ffi_type record (a Buffer), got null'],
    [() => fast.cif(FFI_TYPES.void, [FFI_TYPES.int8], abi, 2), RangeError, 'cif: parameter 4 (fixed): more fixed arguments than atypes'],
  ];
  for (const [run, type, message] of cases) {
    assert.throws(run, (e) => e instanceof type && e.message === message, message);
  }
});

test('the target\'s C ABI', () => {
  assert.deepEqual(fast.abi, {
    longBits: WINDOWS ? 32 : 64,
    pointerBits: 8 * pelmor.pointerSize,
    wcharBits: WINDOWS ? 16 : 32,
    ffiArgBits: 8 * bindings.FFI_ARG_SIZE,
  });
  assert.ok(Object.isFrozen(fast.abi));
});

test('a fast closure\'s narrow integer result reaches its caller widened, whatever else is in its slot', async (s) => {
  const cases = [
    ['int8', -2, -2n], ['uint8', 0xfe, 0xfen], ['int16', -300, -300n], ['uint16', 0xfffe, 0xfffen],
    ['int32', -5, -5n], ['uint32', 0xfffffffe, 0xfffffffen],
  ];
  for (const [type, value, widened] of cases) {
    await s.test(type, () => {
      const prepared = t.prepCif(type, []);
      const storage = Buffer.alloc(fast.storageLayout(prepared.cif).size);
      const closure = fast.closure(prepared.cif, storage, () => {
        storage.fill(0xa5, 0, 16);
        t.TYPES[type].write(storage, value, 0);
      }, () => {});
      const rvalue = Buffer.alloc(16);
      bindings.ffi_call(prepared.cif, closure, rvalue, Buffer.alloc(8));
      const whole = bindings.FFI_ARG_SIZE === 8 ? rvalue.readBigInt64LE(0) : BigInt(rvalue.readInt32LE(0));
      const expected = type.startsWith('u') ? widened : BigInt.asIntN(64, widened);
      assert.equal(type.startsWith('u') ? BigInt.asUintN(64, whole) : whole, expected);
    });
  }
});
