'use strict';
// pointer.fn is shared while it is reachable, and no longer: a program
// that meets ever new function addresses (callbacks written into memory
// and read back, code from anywhere) does not keep a caller for each.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare, Pointer } = require('../../lib');
const { gc } = require('../support/memory');

const c = declare('typedef int (*fn_t)(int); struct slot { fn_t f; };');
const type = c.type('fn_t').target;
const turn = () => new Promise((resolve) => setImmediate(resolve));

test('callers of Pointers to functions nobody holds are collected', async () => {
  const slot = c.alloc('struct slot');
  const made = [];
  for (let i = 0; i < 20; i++) {
    const callback = c.callback('fn_t', (x) => x + i);
    slot.f = callback;
    assert.equal(slot.f.fn(1), 1 + i);
    made.push(new WeakRef(slot.f.fn), new WeakRef(new Pointer(0x10000n + BigInt(i) * 16n, type).fn));
    callback.release();
  }
  // The WeakRefs keep their targets until this job ends: collect in later turns.
  for (let round = 0; round < 20 && made.some((ref) => ref.deref() !== undefined); round++) {
    await turn();
    gc();
  }
  assert.equal(made.filter((ref) => ref.deref() !== undefined).length, 0);
});

test('one held stays the one every Pointer naming it gives', async () => {
  const pointer = new Pointer(0x10000n, type);
  const held = pointer.fn;
  await turn();
  gc();
  assert.equal(new Pointer(0x10000n, type).fn, held);
});
