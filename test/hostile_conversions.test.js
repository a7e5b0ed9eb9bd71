'use strict';
// A count's valueOf runs JavaScript in the middle of ffi_prep_cif,
// ffi_prep_cif_var and Callback. One that moves a Buffer's memory away
// (transfers its ArrayBuffer) must not make native code write into, or keep
// the address of, memory the Buffer no longer owns; one that throws must
// leave nothing prepared.
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');
const { SIGNATURE } = require('./support/closures');
const { gc, transfer } = require('./support/memory');

const { bindings } = t;
const { FFI_TYPES, FFI_DEFAULT_ABI } = bindings;

const GARBAGE = 0xa5;
const filled = (length) => Buffer.alloc(length, GARBAGE);

// The Buffers of one call: a cif to fill, a struct return type (libffi
// writes its size and alignment) and the argument types.
function freshCall() {
  const struct = t.structType(['int32', 'double']);
  return {
    cif: filled(bindings.FFI_CIF_SIZE),
    rtype: struct.ffiType,
    struct,
    atypes: t.pointerArray([FFI_TYPES.int32, FFI_TYPES.int32]),
  };
}

// What a hostile valueOf does to the call's Buffers. `moved` keeps the
// transferred memory, unless the case drops it and collects it at once.
const hostiles = [
  { name: 'transfers the cif', target: 'cif' },
  { name: 'transfers the return type', target: 'rtype' },
  { name: 'transfers the argument types', target: 'atypes' },
  { name: 'transfers the cif and collects it', target: 'cif', collect: true },
  { name: 'transfers a cif given as a DataView', target: 'cif', dataView: true },
  { name: 'throws', throws: true },
];

function hostileValue(call, hostile, value) {
  const error = new Error(`valueOf: ${hostile.name}`);
  return {
    error,
    value: {
      valueOf() {
        if (hostile.throws) throw error;
        const memory = call[hostile.target].buffer;
        if (hostile.collect) {
          transfer(memory); // nothing keeps the new ArrayBuffer
          gc();
        } else {
          call.moved = new Uint8Array(transfer(memory));
        }
        return value;
      },
    },
  };
}

// The functions, the numeric positions a hostile value can take, the
// well-behaved values of those positions, and each Buffer's error.
const functions = [
  {
    name: 'ffi_prep_cif',
    targets: ['cif', 'rtype', 'atypes'],
    numbers: { 1: 2, 4: FFI_DEFAULT_ABI },
    run: (call, n) => bindings.ffi_prep_cif(call.cif, n[1], call.rtype, call.atypes, n[4]),
    refusal: (target) => [TypeError, `prepCif(): Buffer required as ${target} arg`],
  },
  {
    name: 'ffi_prep_cif_var',
    targets: ['cif', 'rtype', 'atypes'],
    numbers: { 1: 1, 2: 2, 5: FFI_DEFAULT_ABI },
    run: (call, n) => bindings.ffi_prep_cif_var(call.cif, n[1], n[2], call.rtype, call.atypes, n[5]),
    refusal: (target) => [TypeError, `prepCifVar(): Buffer required as ${target} arg`],
  },
  {
    // Callback's only Buffer is a prepared cif; the types behind it are the
    // caller's to keep.
    name: 'Callback',
    targets: ['cif'],
    numbers: { 1: 8, 2: 2 },
    prepare(call) {
      const prepared = t.prepCif('int32', ['int32', 'int32']);
      call.cif = prepared.cif;
      call.keep = prepared;
    },
    run: (call, n) => bindings.Callback(call.cif, n[1], n[2], () => {}, () => {}),
    refusal: () => [Error, SIGNATURE],
  },
];

// The cif as each kind of view the functions take, over the same memory.
const cifViews = {
  Buffer: (cif) => cif,
  DataView: (cif) => new DataView(cif.buffer, cif.byteOffset, cif.length),
};

// The bytes of a view, copied.
const copy = (view) => Buffer.from(new Uint8Array(view.buffer, view.byteOffset, view.byteLength));

function checkRefused(fn, call, hostile, error, label) {
  let outcome;
  try {
    outcome = { returned: fn.run(call, call.numbers) };
  } catch (thrown) {
    outcome = { thrown };
  }
  assert.ok('thrown' in outcome, `${label}: returned ${outcome.returned} instead of refusing`);
  if (hostile.throws) {
    assert.equal(outcome.thrown, error, `${label}: the valueOf's error comes out unchanged`);
  } else {
    const [type, message] = fn.refusal(hostile.target);
    assert.equal(outcome.thrown.constructor, type, label);
    assert.equal(outcome.thrown.message, message, label);
  }
}

test('a valueOf that moves a Buffer away or throws leaves nothing prepared', () => {
  for (const fn of functions) {
    for (const hostile of hostiles) {
      if (hostile.target && !fn.targets.includes(hostile.target)) continue;
      for (const position of Object.keys(fn.numbers)) {
        const label = `${fn.name}, argument ${position} ${hostile.name}`;
        const call = freshCall();
        fn.prepare?.(call);
        if (hostile.dataView) call.cif = cifViews.DataView(call.cif);
        const { value, error } = hostileValue(call, hostile, fn.numbers[position]);
        call.numbers = { ...fn.numbers, [position]: value };
        const before = { cif: copy(call.cif), rtype: copy(call.rtype), atypes: copy(call.atypes) };

        checkRefused(fn, call, hostile, error, label);

        if (call.moved) {
          assert.deepEqual(Buffer.from(call.moved), before[hostile.target],
            `${label}: nothing was written into the transferred memory`);
        }
        if (hostile.target !== 'cif') {
          assert.deepEqual(copy(call.cif), before.cif, `${label}: the cif is not written`);
        }
        if (hostile.target !== 'rtype') {
          assert.equal(call.struct.size, 0, `${label}: the return type is not completed`);
        }
      }
    }
  }
});

test('well-behaved valueOfs still prepare, with a cif of either kind', () => {
  for (const fn of functions) {
    for (const [kind, asView] of Object.entries(cifViews)) {
      const call = freshCall();
      fn.prepare?.(call);
      call.cif = asView(call.cif);
      const numbers = Object.fromEntries(Object.entries(fn.numbers)
        .map(([position, value]) => [position, { valueOf: () => value }]));
      const result = fn.run(call, numbers);
      if (fn.name === 'Callback') assert.equal(result.length, 8, `${fn.name}, ${kind}`);
      else assert.equal(result, bindings.FFI_OK, `${fn.name}, ${kind}`);
    }
  }
});

test('the null-address Buffer is taken as it is, though V8 reports its memory detached', () => {
  const { NULL } = t.pelmor;
  const noArgs = filled(bindings.FFI_CIF_SIZE);
  assert.equal(bindings.ffi_prep_cif(noArgs, 0, FFI_TYPES.int32, NULL, FFI_DEFAULT_ABI), bindings.FFI_OK);
  assert.equal(bindings.ffi_prep_cif_var(filled(bindings.FFI_CIF_SIZE), 0, 0, FFI_TYPES.int32, NULL, FFI_DEFAULT_ABI),
    bindings.FFI_OK);
  assert.equal(bindings.Callback(noArgs, 8, 0, () => {}, () => {}).length, 8);
});
