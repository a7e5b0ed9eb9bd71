'use strict';
// Callback's views of the return slot: the largest it allows are really the
// caller's to write, and a cif libffi refuses still gets libffi's error first.
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');
const { runChild } = require('./support/child');

const { bindings } = t;
const fast = bindings[Symbol.for('vantrel.fast')];

// The largest result_size Callback takes for `prepared`, found by asking it.
function largestResult(prepared) {
  let size = 0;
  for (;;) {
    try { bindings.Callback(prepared.cif, size + 1, 0, () => {}, () => {}); } catch (error) {
      assert.equal(error.name, 'RangeError');
      return size;
    }
    size += 1;
  }
}

test('a closure that fills its whole return view writes nothing of the caller past the result', () => {
  const shapes = [
    t.structType(['int64', 'int64', 'int64']), // in memory on every target
    t.structType(['int8', 'int16', 'int8']), // in memory on Windows x64
    t.structType(['int8', 'int8', 'int8']),
    t.structType(['double', 'double', 'double', 'double']),
    'int8', 'uint16', 'int32', 'int64', 'float', 'double', 'pointer', 'void',
    { ffiType: fast.longDoubleType },
  ];
  for (const rtype of shapes) {
    // (long double takes its own ABI on Windows x64: mingw-w64's, by reference)
    const abi = rtype.ffiType === fast.longDoubleType ? fast.longDoubleAbi : bindings.FFI_DEFAULT_ABI;
    const prepared = t.prepCif(rtype, ['int32'], { abi });
    const limit = largestResult(prepared);
    const closure = bindings.Callback(prepared.cif, limit, 1, () => {}, (ret) => { ret.fill(0xee); });
    const rvalue = Buffer.alloc(64, 0xa5);
    const { storage, avalue } = t.marshal(['int32'], [1]);
    bindings.ffi_call(prepared.cif, closure, rvalue, avalue);
    t.keepUntilHere(storage);
    // The bytes the result takes in the caller's slot: a struct's own
    // size; a scalar's whole ffi_arg (16 for long double); none for void.
    const takes = rtype === 'void' ? 0 : typeof rtype === 'string' ? 8 : rtype.size ?? 16;
    assert.ok(limit >= takes, `${rtype.size ?? rtype}: the view covers the result`);
    assert.equal(rvalue.subarray(takes).toString('hex'), 'a5'.repeat(64 - takes), `${rtype.size ?? rtype}: ${limit}`);
  }
});

test('a variadic cif counts every argument it was prepared with', () => {
  const prepared = t.prepCif('int32', ['pointer', 'int32', 'double'], { variadicFixed: 1 });
  assert.equal(bindings.Callback(prepared.cif, 8, 3, () => {}, () => {}).length, 8);
  assert.throws(() => bindings.Callback(prepared.cif, 8, 4, () => {}, () => {}), RangeError);
});

test('a cif libffi refuses gets its status whatever the sizes', () => {
  const zeroed = Buffer.alloc(bindings.FFI_CIF_SIZE);
  const bad = t.prepCif('int32', ['int32', 'int32']);
  bad.cif.writeInt32LE(99, 0);
  for (const [cif, sizes] of [[zeroed, [8, 2]], [bad.cif, [16, 2]], [bad.cif, [8, 3]]]) {
    assert.throws(() => bindings.Callback(cif, sizes[0], sizes[1], () => {}, () => {}),
      { message: 'ffi_prep_closure() Returned Error', status: bindings.FFI_BAD_ABI }, String(sizes));
  }
});

test('a Buffer too short or empty for a cif is refused, not read', async () => {
  for (const make of ['Buffer.alloc(0)', 'Buffer.alloc(16)',
    '(() => { const ab = new ArrayBuffer(64); const b = Buffer.from(ab); structuredClone(ab, { transfer: [ab] }); return b; })()']) {
    const result = await runChild(`
      try { t.bindings.Callback(${make}, 0, 0, () => {}, () => {}); console.log('made'); }
      catch (e) { console.log(e.name); }
    `);
    assert.equal(result.status, 0, `${make}: ${result.stderr}`);
    assert.equal(result.stdout.trim(), 'RangeError', make);
  }
});
